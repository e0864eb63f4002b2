// The recording file a replay reads: any bytes are read or refused, and the
// pictures of the marks decode or are refused, within bounds and without
// an exception.

#include "automation/PngFile.h"
#include "record/RecordingFile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto read = spawn::record::parse_recording(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (auto* recording = std::get_if<spawn::record::Recording>(&read)) {
        for (const auto& step : recording->steps)
            if (step.kind == spawn::record::Step::Kind::Mark)
                (void)spawn::automation::decode_png(
                    step.png, spawn::record::RecordingLimits::max_side);
    }
    return 0;
}
