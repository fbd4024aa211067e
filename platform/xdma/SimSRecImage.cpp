/*
 * Puts an S-record image together as one string, record by record in the order a loader reads it;
 * SRecord::Format supplies each line's text and the line ends are added here.
 */
#include "platform/xdma/SimSRecImage.h"

#include "base/SRecord.h"

#include <algorithm>

std::string MakeSRecImage(const std::string& name, std::size_t dataBytes, std::size_t recordBytes)
{
    std::string image;
    SRecord header;
    header.type = 0;
    header.data.assign(name.begin(), name.end());
    image += header.Format() + "\r\n";
    uint32_t records = 0;
    // With 70 data bytes and 32 per record this gives records at 0, 32 and 64, the last with 6
    // bytes. recordBytes must be above 0, or the loop would not advance.
    for (std::size_t at = 0; at < dataBytes; at += recordBytes) {
        SRecord data;
        data.type = 3;
        data.address = uint32_t(at);
        for (std::size_t i = at; i < std::min(dataBytes, at + recordBytes); ++i)
            data.data.push_back(uint8_t(i));
        image += data.Format() + "\r\n";
        ++records;
    }
    SRecord count;
    count.type = 5;
    count.address = records & 0xFFFF;
    image += count.Format() + "\r\n";
    SRecord end;
    end.type = 7;
    image += end.Format() + "\r\n";
    return image;
}
