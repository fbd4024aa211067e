#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

// Text made on one thread to be written on another: a growing buffer that
// hands out room without filling it first. Clear keeps the room for reuse.
class ExportText
{
public:
    // Room for n bytes after the text; Commit(end) keeps what was written up
    // to end.
    char* Reserve(size_t n)
    {
        if (size_ + n > capacity_)
            Grow(size_ + n);
        return data_.get() + size_;
    }
    void Commit(const char* end) { size_ = size_t(end - data_.get()); }
    void Append(const char* text, size_t n)
    {
        std::memcpy(Reserve(n), text, n);
        size_ += n;
    }
    void Clear() { size_ = 0; }
    const char* Data() const { return data_.get(); }
    size_t Size() const { return size_; }

private:
    void Grow(size_t least)
    {
        size_t capacity = capacity_ ? capacity_ * 2 : 65536;
        while (capacity < least)
            capacity *= 2;
        std::unique_ptr<char[]> data(new char[capacity]);
        if (size_)
            std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
