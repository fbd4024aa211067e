#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A simulated flash's content as a file, so that it outlives the probe model that holds it (a
// probe pulled out and plugged in again, a program that reads what another one programmed).
// Little-endian, no padding:
//   "ULSF", device size in bytes (4), page count n (4),
//   n x {page address (4, a multiple of 4096), 4096 bytes}, in address order.
// Pages that read all 0xFF (erased) are left out.
namespace SimFlashFile {

constexpr uint32_t kPage = 4096;
// By page number (address / kPage); an absent page is erased.
using Pages = std::map<uint32_t, std::array<uint8_t, kPage>>;

std::vector<uint8_t> Encode(uint32_t deviceSize, const Pages& pages);
// False for anything that is not such a file whole: a wrong magic, a cut or overlong file, a
// page address out of order, unaligned or beyond the device.
bool Decode(const std::vector<uint8_t>& bytes, uint32_t& deviceSize, Pages& pages);

// Written whole beside it and renamed into place: a reader never sees half a file.
bool Save(const std::string& path, uint32_t deviceSize, const Pages& pages);
bool Load(const std::string& path, uint32_t& deviceSize, Pages& pages);

// count bytes from address, 0xFF where the flash is erased.
std::vector<uint8_t> Bytes(const Pages& pages, uint32_t address, std::size_t count);

} // namespace SimFlashFile
