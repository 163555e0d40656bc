// Manifest texts: parsing and resolution never crash, every file stays inside the base
// folder with a size in range and a fetchable transport, and a manifest that resolves
// writes a copy that reads back with the same files. The copy is a text in memory
// (what the cache file would hold), and the base folder is made once, so an input
// costs no file system work.
#include "streaming/manifest/FileManifest.h"
#include "streaming/transport/BlockLayout.h"

#include "core/base/ErrorChain.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Streaming;

namespace
{
std::string& BaseFolder()
{
    static std::string base = "/tmp";
    return base;
}

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

// A manifest that never downloads: nested URLs fail at once.
void Prepare(FileManifest& manifest)
{
    manifest.SetBaseDirectory(BaseFolder());
    manifest.SetDownloadRetryDelay(0);
    manifest.CancelDownload();
}

void CheckFiles(const FileManifest& manifest, bool resolved)
{
    const std::string prefix = BaseFolder() + "/";
    for (const auto& [id, file] : manifest.Files())
    {
        Check(id != 0);
        Check(file.localPath.compare(0, prefix.size(), prefix) == 0);
        Check(file.localPath.find("/../") == std::string::npos);
        Check(file.size >= 0 && static_cast<u64>(file.size) <= Transport::kMaxStreamedFileSize);
        if (resolved && file.transport)
        {
            Check(Transport::IsValidBlockFormat(file.transport->format));
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/manifest-fuzz-XXXXXX";
    if (const char* made = mkdtemp(pattern))
    {
        BaseFolder() = made;
        // Nothing is written inside it: the folder is only the base the names resolve to.
        std::atexit([] { (void)rmdir(BaseFolder().c_str()); });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    bool resolved = false;
    {
        FileManifest manifest;
        Prepare(manifest);
        const bool parsed = manifest.ReadDirectFileFromBuffer(text, size);
        resolved = parsed && manifest.Resolve();
        CheckFiles(manifest, resolved);
        if (resolved)
        {
            std::string copy;
            Check(manifest.WriteManifestText(&copy));
            FileManifest again;
            Prepare(again);
            Check(again.ReadDirectFileFromBuffer(copy.data(), copy.size()));
            Check(again.Resolve());
            for (const auto& [id, file] : manifest.Files())
            {
                const Manifests::FileItem* read = again.GetFile(id);
                if (file.size == 0)
                {
                    continue; // never written
                }
                Check(read != nullptr);
                Check(read->size == file.size && read->remoteName == file.remoteName &&
                      read->remotePath == file.remotePath && read->transportName == file.transportName &&
                      read->flags == file.flags && read->fileversion == file.fileversion && read->tags == file.tags &&
                      (file.priority < 0 ? read->priority == -1 : read->priority == file.priority));
            }
        }
    }
    Debug::FreeErrorChain(Debug::SetErrorChain(nullptr));
    return 0;
}
