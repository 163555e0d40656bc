#pragma once
// Helpers of the streaming tests: the error records a call pushed, as texts to compare
// whole, and manifests written into a folder.

#include "core/base/ErrorChain.h"
#include "tests/support/TempDir.h"

#include <string>
#include <vector>

namespace StreamingTesting
{
// "<facility>/<code>/<message>" of every record pushed on this thread since the marker
// (Halvorne::Debug::ChainDepth), oldest first.
inline std::vector<std::string> RecordsSince(int marker)
{
    std::vector<std::string> texts;
    for (const Halvorne::Debug::ErrorRecord* record : Halvorne::Debug::ErrorsSince(marker))
    {
        texts.insert(texts.begin(), std::to_string(record->facility) + "/" + std::to_string(record->code) + "/" +
                                        (record->message ? record->message : ""));
    }
    return texts;
}
} // namespace StreamingTesting

namespace StreamingTesting
{
// Empties the calling thread's error chain, so records pushed next are all there is.
inline void ClearErrors()
{
    Halvorne::Debug::FreeErrorChain(Halvorne::Debug::SetErrorChain(nullptr));
}
} // namespace StreamingTesting
