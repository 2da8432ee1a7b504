// Copying a shared file's stream into its copy.
#pragma once

#include <cstddef>
#include <memory>

#include "async.h"
#include "platform.h"

namespace pellidor {

/// The most a copy asks one read for; a copy holds two buffers of this size.
/// Measured under Wine here, pieces of a mebibyte copied at a third of the
/// speed of pieces of 256 or 512 KiB, which stay in the processor's cache
/// between their read and their write; of those two, the larger halves what
/// each piece costs beside its bytes.
inline constexpr size_t kCopyPieceSize = size_t{512} << 10;

/// Copies the input to its end into the output.
///
/// The next piece is read into one of two buffers while the piece before it is
/// written, and the copy goes on on the thread that finished the read it was
/// waiting for: no thread waits for a read, and a read that has already
/// finished is taken at once. A read that gives less than asked ends the copy
/// when the input's Size says that all of it has been read; otherwise the copy
/// reads on, to the read that gives nothing.
///
/// It settles once: with success, or with the first failure of a read or a
/// write, but only after the read still in flight, if any, has settled, as it
/// writes into the copy's buffers. Nothing is written past what was read.
AsyncOp<void> CopyStream(std::shared_ptr<InputStream> input, std::shared_ptr<OutputFile> output);

}  // namespace pellidor
