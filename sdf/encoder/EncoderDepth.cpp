/*
 * Uses Qt's ideal thread count, or 4 when that is -1.
 */
#include "sdf/encoder/EncoderDepth.h"

#include <QThread>

int EncoderDepth()
{
    static const int depth = [] {
        const int ideal = QThread::idealThreadCount();
        return ideal == -1 ? 4 : ideal;
    }();
    return depth;
}
