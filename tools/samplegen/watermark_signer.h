// Signs recordings with the watermark of the watermark module: a "QWMK" chunk
// at the end of the file with an ECDSA P-256 / SHA-256 signature over every
// byte before it (the RIFF size read as zero), and the key pair it needs.
#pragma once

#include <string>

#include "core/qd_types.h"

namespace samplegen {

// Writes a new P-256 key pair as PEM files (private key mode 0600).
bool MakeWatermarkKey(const std::string& private_pem, const std::string& public_pem);
// Appends the mark to the AVI file at a native path (the RIFF size grows with it).
bool SignAviFile(const std::string& native_path, const std::string& private_pem, u32 key_id = 1);

}  // namespace samplegen
