#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Builds S-record images for the simulated board and its tests: a header record with the
// name, data records (type 3) of recordBytes bytes each over dataBytes bytes counting up from
// address 0, a count record (type 5) and a termination record (type 7), each line ended by
// CR LF. The data bytes are the low bytes of their addresses.
std::string MakeSRecImage(const std::string& name, std::size_t dataBytes, std::size_t recordBytes = 32);
