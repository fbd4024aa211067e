#pragma once

#include <QByteArray>
#include <QString>

// One complete gzip stream (deflate level 1, 32 KiB window, memory level 8, default
// strategy) of size bytes: the form of every download chunk and FileMap reply, which the
// client gunzips message by message. Inputs above 2000000000 bytes are refused. On failure
// out is empty and error (when given) holds the reason.
bool KsGzipCompress(const char* data, qint64 size, QByteArray& out, QString* error = nullptr);
