#pragma once

// The USB probe bundle, compiled into the program: ":/probe_ul9m_1u/StartUp.cfg" (the default
// start-up configuration), ":/probe_ul9m_1u/ul9m_1u.bit" (an empty placeholder for the probe's
// bit file) and the transceiver DRP files under ":/probe_ul9m_1u_drp/", zlib-compressed. The
// program registers it at start and unregisters it at exit.
namespace ProbeBundle {
void Register();
void Unregister();
} // namespace ProbeBundle
