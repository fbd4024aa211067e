/*
 * Converts flash pages to and from a compact byte image and stores that image on disk. Encode and
 * Decode define the format between them, and Save and Load wrap them with file access. Pages
 * travel as a map ordered by page number, and Decode relies on that order when it checks an image.
 */
#include "platform/probe/SimFlashFile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace SimFlashFile {

namespace {

constexpr char kMagic[4] = {'U', 'L', 'S', 'F'};
constexpr std::size_t kHeader = 12;

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

uint32_t Get32(const uint8_t* in)
{
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

bool Erased(const std::array<uint8_t, kPage>& page)
{
    return std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0xFF; });
}

} // namespace

std::vector<uint8_t> Encode(uint32_t deviceSize, const Pages& pages)
{
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    Put32(out, deviceSize);
    const std::size_t countAt = out.size();
    Put32(out, 0);
    // The page count is known only after the erased pages are skipped, so a zero is written first
    // and patched at the end.
    uint32_t count = 0;
    for (const auto& [number, page] : pages) {
        if (Erased(page))
            continue;
        Put32(out, number * kPage);
        out.insert(out.end(), page.begin(), page.end());
        ++count;
    }
    for (int i = 0; i < 4; ++i)
        out[countAt + i] = uint8_t(count >> (8 * i));
    return out;
}

bool Decode(const std::vector<uint8_t>& bytes, uint32_t& deviceSize, Pages& pages)
{
    if (bytes.size() < kHeader || !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()))
        return false;
    const uint32_t size = Get32(&bytes[4]);
    const uint32_t count = Get32(&bytes[8]);
    // The file must hold exactly count records of 4100 bytes; two pages make 12 + 8200 = 8212
    // bytes. This also keeps the loop below within the buffer.
    if ((bytes.size() - kHeader) % (4 + kPage) != 0 || (bytes.size() - kHeader) / (4 + kPage) != count)
        return false;
    // Pages are collected locally, so a rejected image leaves both output arguments untouched.
    Pages read;
    const uint8_t* at = bytes.data() + kHeader;
    for (uint32_t i = 0; i < count; ++i, at += 4 + kPage) {
        const uint32_t address = Get32(at);
        // Each page number must exceed the previous one, which rules out duplicates as well as
        // disorder.
        if (address % kPage != 0 || address >= size ||
            (!read.empty() && address / kPage <= read.rbegin()->first))
            return false;
        std::copy(at + 4, at + 4 + kPage, read[address / kPage].begin());
    }
    deviceSize = size;
    pages = std::move(read);
    return true;
}

bool Save(const std::string& path, uint32_t deviceSize, const Pages& pages)
{
    const std::vector<uint8_t> bytes = Encode(deviceSize, pages);
    const std::string staging = path + ".new";
    {
        // The inner scope closes the stream before the rename below.
        std::ofstream file(staging, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!file.good())
            return false;
    }
    return std::rename(staging.c_str(), path.c_str()) == 0;
}

bool Load(const std::string& path, uint32_t& deviceSize, Pages& pages)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return Decode(bytes, deviceSize, pages);
}

std::vector<uint8_t> Bytes(const Pages& pages, uint32_t address, std::size_t count)
{
    std::vector<uint8_t> bytes(count, 0xFF);
    for (std::size_t i = 0; i < count; ++i) {
        // The sum is 64-bit so that it cannot wrap: address 0xFFFFFFFF with count 2 goes on to
        // page 0x100000, not back to page 0.
        const uint64_t a = uint64_t(address) + i;
        auto it = pages.find(uint32_t(a / kPage));
        if (it != pages.end())
            bytes[i] = it->second[a % kPage];
    }
    return bytes;
}

} // namespace SimFlashFile
