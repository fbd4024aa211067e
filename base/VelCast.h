#pragma once

#include <QtGlobal>

#include <type_traits>
#include <typeinfo>

// Checked casts from a command or message base (VelCmd, KsCmd, HwCmd, HwMsg) to one of its
// classes, keyed by the family's table of ids (base/KsCmdKinds.h, hwlink/msg/HwCmdKinds.h,
// hwlink/msg/HwMsgKinds.h), in place of a static_cast that trusts the id:
//   isa<T>(base)       the id is T's, or that of a class the table derives from T, and the
//                      object is a T (a base built with a class's id, or a sliced copy, is
//                      not, though its id says so)
//   dyn_cast<T>(base)  the T, or nullptr when isa<T> does not hold (a null base gives null)
//   cast<T>(base)      the T, where the code has ruled out any other class; a mismatch is a
//                      fault of the program, and stops it with the id and the class
// The table's specialisation of VelKindOf<T> says which ids are a T; a class without a row
// has none, and a cast to it fails the build.
template <class T> struct VelKindOf;

template <class T, class Base> using VelCastResult = std::conditional_t<std::is_const_v<Base>, const T, T>;

template <class T, class Base> VelCastResult<T, Base>* dyn_cast(Base* base)
{
    static_assert(std::is_base_of_v<Base, T> && !std::is_same_v<std::remove_cv_t<Base>, T>,
                  "a checked cast goes from a base to one of its classes");
    if (!base || !VelKindOf<T>::Holds(base->getType()))
        return nullptr;
    return dynamic_cast<VelCastResult<T, Base>*>(base);
}

template <class T, class Base, typename = std::enable_if_t<std::is_class_v<Base>>>
VelCastResult<T, Base>* dyn_cast(Base& base)
{
    return dyn_cast<T>(&base);
}

template <class T, class Base> bool isa(const Base* base)
{
    return dyn_cast<T>(base) != nullptr;
}

template <class T, class Base, typename = std::enable_if_t<std::is_class_v<Base>>> bool isa(const Base& base)
{
    return dyn_cast<T>(&base) != nullptr;
}

template <class T, class Base> VelCastResult<T, Base>* cast(Base* base)
{
    VelCastResult<T, Base>* const result = dyn_cast<T>(base);
    if (!result)
        qFatal("A cast of command or message id 0x%x to %s, which it is not",
               base ? unsigned(base->getType()) : 0u, typeid(T).name());
    return result;
}

template <class T, class Base, typename = std::enable_if_t<std::is_class_v<Base>>>
VelCastResult<T, Base>& cast(Base& base)
{
    return *cast<T>(&base);
}
