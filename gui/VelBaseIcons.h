#pragma once

// The base icon bundle under ":/VelBaseIcons/resources/icons/". The program
// registers it at start and unregisters it at exit.
namespace VelBaseIcons {
void Register();
void Unregister();
} // namespace VelBaseIcons
