// SFileSetArchiveKeyContext and the context's wiping teardown.
#include "archive/signature/ArchiveKeyContext.h"

#include "archive/handles/ArchiveTable.h"

#include <cstring>
#include <new>

using namespace System_Vorna;

namespace
{
// explicit_bzero is used because a compiler may drop a plain memset on memory that is about to be
// freed.
template <typename Container>
void Wipe(Container& bytes)
{
    if (!bytes.empty())
    {
        explicit_bzero(bytes.data(), bytes.size());
    }
}

// The archive keeps the context as a void pointer; the cast back to its type is what makes delete
// run the wiping destructor.
void ReleaseKeyContext(void* context)
{
    delete static_cast<ArchiveKeyContext*>(context);
}

// A null pointer gives an empty vector whatever length says.
std::vector<u8> CopyOf(const u8* bytes, u32 length)
{
    return bytes != nullptr ? std::vector<u8>(bytes, bytes + length) : std::vector<u8>();
}

// Replaces target with source, wiping what target held.
template <typename Container>
void Replace(Container& target, Container& source)
{
    Wipe(target);
    target.swap(source);
    Wipe(source);
}
} // namespace

namespace System_Vorna
{
ArchiveKeyContext::ArchiveKeyContext()
{
    first.reserve(4);
    second.reserve(256);
    third.reserve(256);
}

ArchiveKeyContext::~ArchiveKeyContext()
{
    Wipe(first);
    Wipe(second);
    Wipe(third);
    Wipe(text);
}
} // namespace System_Vorna

bool SFileSetArchiveKeyContext(ArchiveHandle handle, const u8* first, u32 firstLength, const u8* second,
                               u32 secondLength, const u8* third, u32 thirdLength, const char* text)
{
    ArchiveLock lock(handle);
    if (!lock)
    {
        return false;
    }
    try
    {
        // All copies are made before the context is touched. If one runs out of memory, the old
        // contents are still whole.
        std::vector<u8> a = CopyOf(first, firstLength);
        std::vector<u8> b = CopyOf(second, secondLength);
        std::vector<u8> c = CopyOf(third, thirdLength);
        std::string t = text != nullptr ? text : "";
        auto* context = static_cast<ArchiveKeyContext*>(lock->signatureKey);
        if (context == nullptr)
        {
            // The pointer and its release function are stored together, and only once construction
            // has succeeded, so a throwing constructor leaves the archive without a context.
            context = new ArchiveKeyContext();
            lock->signatureKey = context;
            lock->releaseSignatureKey = ReleaseKeyContext;
        }
        // From here on there are only wipes and swaps, which do not allocate, so the four values
        // change together.
        Replace(context->first, a);
        Replace(context->second, b);
        Replace(context->third, c);
        Replace(context->text, t);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}
