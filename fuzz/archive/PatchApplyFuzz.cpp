// Patches from memory. The first byte picks what the rest is:
//   0: a patch, applied to a source from the input into a target of a size from the
//      input, and parsed, with its getters checked against the patch's bounds;
//   1: a BSDIFF40 patch applied straight;
//   2: "BSD0" run-length data, unpacked and compared with a decoder of our own;
//   3: old data, new data and a plan of control triples: the test-side builder writes
//      the patch in every container, each must give the new data, and a copy with one
//      byte changed must still fail or succeed without harm.
// Damaged input may fail in any way but never read or write out of bounds.
#include "archive/patch/ChunkWalk.h"
#include "archive/patch/Patch.h"
#include "archive/patch/PatchFormat.h"
#include "core/base/ErrorChain.h"
#include "fuzz/FuzzInput.h"
#include "tests/archive/support/PatchBuilder.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace Halvorne::Patch;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMaxTarget = 1 << 16;

Bytes Take(Halvorne::Fuzz::Input& in, std::size_t maxLength)
{
    const std::string text = in.Text(maxLength);
    return Bytes(text.begin(), text.end());
}

Bytes Rest(Halvorne::Fuzz::Input& in)
{
    const std::string text = in.Rest();
    return Bytes(text.begin(), text.end());
}

bool Apply(const Bytes& patch, const Bytes& source, Bytes& target)
{
    return ApplyPatchFromMemory(patch.data(), static_cast<Halvorne::u32>(patch.size()), target.data(),
                                static_cast<Halvorne::u32>(target.size()), source.data(),
                                static_cast<Halvorne::u32>(source.size()));
}

void ParseAndApply(Halvorne::Fuzz::Input& in)
{
    const Bytes source = Take(in, 255);
    Bytes target(in.U32() % kMaxTarget);
    const Bytes patch = Rest(in);
    (void)Apply(patch, source, target);
    const char* message = nullptr;
    const std::unique_ptr<Patch> parsed(
        ParsePatch(PatchReader::OverMemory(patch.data(), static_cast<Halvorne::u32>(patch.size())), &message));
    if (parsed == nullptr)
    {
        FUZZ_CHECK(message != nullptr);
        return;
    }
    Halvorne::u32 size = 0;
    const Halvorne::u8* data = parsed->GetTransformData(&size);
    if (data != nullptr)
    {
        FUZZ_CHECK(data >= patch.data() && static_cast<std::size_t>(data - patch.data()) + size <= patch.size());
    }
    FUZZ_CHECK(parsed->GetHeaderSize() <= patch.size());
    char text[128];
    (void)parsed->Verify(source.data(), static_cast<Halvorne::u32>(source.size()), text, sizeof text);
    (void)parsed->Apply(source.data(), static_cast<Halvorne::u32>(source.size()), target.data(),
                        static_cast<Halvorne::u32>(target.size()));
}

void BsDiffRaw(Halvorne::Fuzz::Input& in)
{
    const Bytes oldData = Take(in, 255);
    Bytes newData(in.U32() % kMaxTarget);
    const Bytes patch = Rest(in);
    (void)ApplyBsDiff(patch.data(), static_cast<Halvorne::u32>(patch.size()), newData.data(),
                      static_cast<Halvorne::u32>(newData.size()), oldData.data(),
                      static_cast<Halvorne::u32>(oldData.size()));
}

// The run-length rule in plain code: runs until the input ends or the output is full.
Bytes ModelUnpack(const Bytes& data, std::size_t size)
{
    Bytes out;
    std::size_t i = 4;
    while (data.size() >= 5 && i < data.size() && out.size() < size)
    {
        const std::uint8_t c = data[i++];
        const std::size_t n = (c & 0x7Fu) + 1;
        for (std::size_t k = 0; k < n && out.size() < size; ++k)
        {
            if ((c & 0x80) == 0)
            {
                out.push_back(0);
            }
            else if (i < data.size())
            {
                out.push_back(data[i++]);
            }
        }
    }
    out.resize(size, 0);
    return out;
}

void RunLength(Halvorne::Fuzz::Input& in)
{
    const std::uint32_t size = in.U32() % kMaxTarget;
    const Bytes data = Rest(in);
    const std::unique_ptr<Halvorne::u8[]> out(UnpackRunLength(data.data(), static_cast<Halvorne::u32>(data.size()), size));
    FUZZ_CHECK(out != nullptr);
    const Bytes model = ModelUnpack(data, size);
    FUZZ_CHECK(Bytes(out.get(), out.get() + size) == model);
}

void Model(Halvorne::Fuzz::Input& in)
{
    const Bytes oldData = Take(in, 200);
    const Bytes newData = Take(in, 200);
    // A plan: x and y from the input until the new data is covered, seeks anywhere.
    std::vector<PatchTest::Triple> plan;
    std::int64_t left = static_cast<std::int64_t>(newData.size());
    while (left > 0 && plan.size() < 32)
    {
        const std::int64_t x = std::min<std::int64_t>(in.Byte(), left);
        const std::int64_t y = std::min<std::int64_t>(in.Byte(), left - x);
        const std::int64_t z = static_cast<std::int8_t>(in.Byte());
        plan.push_back({x, y, z});
        left -= x + y;
    }
    if (left > 0)
    {
        plan.push_back({left, 0, 0});
    }
    const Bytes diff = PatchTest::BuildBsDiff(oldData, newData, plan, in.U32());
    const auto size = static_cast<std::uint32_t>(newData.size());
    const Bytes patches[] = {
        PatchTest::BuildChunked(oldData, newData, "BSDP", diff),
        PatchTest::BuildChunked(oldData, newData, "BSD0", PatchTest::PackRunLength(diff, static_cast<std::uint32_t>(diff.size()))),
        PatchTest::BuildLegacy(oldData, size, 2, diff),
        PatchTest::BuildLegacy(oldData, size, 4,
                               PatchTest::PackRunLength(diff, static_cast<std::uint32_t>(diff.size() + 24))),
        PatchTest::BuildLegacy(oldData, size, 1, newData),
    };
    const std::uint32_t flip = in.U32();
    for (const Bytes& patch : patches)
    {
        Bytes target(newData.size());
        FUZZ_CHECK(Apply(patch, oldData, target));
        FUZZ_CHECK(target == newData);
        Bytes changed = patch;
        changed[flip % changed.size()] ^= static_cast<std::uint8_t>(1u << (flip >> 29));
        (void)Apply(changed, oldData, target);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = (Halvorne::Debug::SetErrorRecording(false), true);
    (void)quiet;
    Halvorne::Fuzz::Input in(data, size);
    switch (in.Byte() % 4)
    {
    case 0:
        ParseAndApply(in);
        break;
    case 1:
        BsDiffRaw(in);
        break;
    case 2:
        RunLength(in);
        break;
    default:
        Model(in);
        break;
    }
    return 0;
}
