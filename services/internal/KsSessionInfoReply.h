#pragma once

#include "proto/ZelGrpc.pb.h"

struct RmSessionInfo;

// The session as GetSessionInfo sends it: connector ids as slot x 65536 + connector, lanes
// widened to 32 bits, the client uuid braced in lower case, texts cut at a NUL.
void FillSessionInfo(zelGrpc::SessionInfo* out, const RmSessionInfo& info);
