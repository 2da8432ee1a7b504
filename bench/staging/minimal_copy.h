// The staging benchmark's second baseline: a copy of a share's files made of
// the same platform calls as pellidor's staging, through the same fake
// component, with nothing of pellidor's around them. Set against it, a
// staging time shows pellidor's own cost apart from the component's.
#pragma once

#include <string>

namespace bench {

/// Asks the fake component for the share that its description names (the
/// variable PELLIDOR_STANDIN_ACTIVATION), then copies each of its files into
/// `folder`: OpenReadAsync, CreateFileW, ReadAsync into two buffers in turn,
/// each piece written with WriteFile while the next is read, the stream
/// closed. Each step goes on in the completion handler of the operation it
/// waited for; the driver's thread only waits for the last. Returns the
/// seconds from the first OpenReadAsync to the last file closed; the share's
/// activation and its item list are not timed. Fails the driver on any error.
double CopyWithSameCalls(const std::u16string& folder);

}  // namespace bench
