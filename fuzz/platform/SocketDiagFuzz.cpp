// A read from the kernel's socket diagnostics: the parse is compared with a model that
// walks the messages by offset and reads each field byte by byte (little-endian, as the
// kernels we run on write them).
#include "fuzz/FuzzInput.h"
#include "platform/SocketOwner.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace Halvorne;

namespace
{
constexpr std::uint32_t kSeq = 1;
constexpr std::size_t kHeader = 16;     // length, type, flags, seq, port id
constexpr std::size_t kSocket = 72;     // struct inet_diag_msg
constexpr std::uint16_t kDone = 3;      // NLMSG_DONE
constexpr std::uint16_t kError = 2;     // NLMSG_ERROR
constexpr std::uint16_t kNoop = 1;      // NLMSG_NOOP
constexpr std::uint16_t kSocketMsg = 20; // SOCK_DIAG_BY_FAMILY

std::uint32_t Word(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

struct Expected
{
    Platform::SocketDiagStatus status = Platform::SOCKETDIAG_MORE;
    std::vector<std::uint32_t> owners;
};

Expected Model(const std::uint8_t* data, std::size_t size)
{
    Expected expected;
    std::size_t at = 0;
    while (at < size)
    {
        if (size - at < kHeader)
        {
            expected.status = Platform::SOCKETDIAG_FAILED;
            return expected;
        }
        const std::uint32_t length = Word(data + at);
        const std::uint16_t type = static_cast<std::uint16_t>(data[at + 4] | data[at + 5] << 8);
        const std::uint32_t seq = Word(data + at + 8);
        if (length < kHeader || length > size - at)
        {
            expected.status = Platform::SOCKETDIAG_FAILED;
            return expected;
        }
        const std::uint8_t* payload = data + at + kHeader;
        const std::size_t payloadSize = length - kHeader;
        at += (static_cast<std::size_t>(length) + 3) / 4 * 4;
        if (seq != kSeq || type == kNoop)
        {
            continue;
        }
        const bool hasCode = payloadSize >= 4;
        const std::int32_t code = hasCode ? static_cast<std::int32_t>(Word(payload)) : 0;
        if (type == kDone)
        {
            expected.status = code < 0 ? Platform::SOCKETDIAG_FAILED : Platform::SOCKETDIAG_DONE;
            return expected;
        }
        if (type == kError)
        {
            if (hasCode && code == 0)
            {
                continue;
            }
            expected.status = !hasCode ? Platform::SOCKETDIAG_FAILED
                              : code == -2 ? Platform::SOCKETDIAG_NOTFOUND
                                           : Platform::SOCKETDIAG_FAILED;
            return expected;
        }
        // The family is the socket's first byte, its owner the word at offset 64.
        if (type != kSocketMsg || payloadSize < kSocket || (payload[0] != 2 && payload[0] != 10))
        {
            expected.status = Platform::SOCKETDIAG_FAILED;
            return expected;
        }
        expected.owners.push_back(Word(payload + 64));
    }
    return expected;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint32_t> owners;
    const Platform::SocketDiagStatus status = Platform::ParseSocketDiagReply(
        std::string_view(reinterpret_cast<const char*>(data), size), kSeq,
        [&owners](const Platform::TcpSocketEntry& entry) { owners.push_back(entry.owner); });
    const Expected expected = Model(data, size);
    FUZZ_CHECK(status == expected.status);
    // The sockets before a fault are visited too; the caller drops them with the read.
    FUZZ_CHECK(owners == expected.owners);
    return 0;
}
