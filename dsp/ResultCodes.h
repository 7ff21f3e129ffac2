#pragma once

#include <cstdint>

// Result codes shared by every CreateInstance, init and parameter operation of the
// metering library. A closed set: callers compare against these constants only.
namespace dspResult
{
constexpr int32_t success = 0;
constexpr int32_t invalidArgument = 5000003; // zero size/count/block, null instance, bad type
constexpr int32_t invalidSampleRate = 5000004;
constexpr int32_t invalidChannelCount = 5000005;
constexpr int32_t creationFailed = 1000001; // an allocation failed while building an instance
} // namespace dspResult
