// Probed reads through process_vm_readv on the own process.
#include "diagnostics/inspection/SafeMemory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace Halvorne::Crash
{
bool ReadMemory(word address, void* out, word length)
{
    if (length == 0)
    {
        return true;
    }
    if (address + length < address)
    {
        return false;
    }
    const int saved = errno;
    struct iovec local
    {
        out, length
    };
    struct iovec remote
    {
        reinterpret_cast<void*>(address), length
    };
    const ssize_t read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    errno = saved;
    return read == static_cast<ssize_t>(length);
}

bool IsMemoryReadable(word address, word length)
{
    // Probed in small pieces: the answer needs no buffer of the range's size.
    unsigned char scratch[256];
    while (length > 0)
    {
        const word piece = length < sizeof scratch ? length : sizeof scratch;
        if (!ReadMemory(address, scratch, piece))
        {
            return false;
        }
        address += piece;
        length -= piece;
    }
    return true;
}

bool ReadWord(word address, word* out)
{
    return ReadMemory(address, out, sizeof(word));
}
} // namespace Halvorne::Crash
