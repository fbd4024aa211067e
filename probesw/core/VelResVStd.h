#pragma once

#include "probesw/core/VelResStd.h"

#include <utility>

// A result that also carries a value of type T.
template <typename T> class VelResVStd : public VelResStd
{
public:
    VelResVStd() : value_() {}
    explicit VelResVStd(const T& value) : value_(value) {}

    // Takes the other's value and appends its messages (and its status flag).
    void Take(const VelResVStd<T>& other)
    {
        value_ = other.value_;
        Append(other);
    }

    const T& getValue() const { return value_; }
    T& getValue() { return value_; }
    void setValue(const T& value) { value_ = value; }
    void setValue(T&& value) { value_ = std::move(value); }

private:
    T value_;
};
