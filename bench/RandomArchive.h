#pragma once
// The archives the streamed-read benchmarks read: files of random bytes (nothing to
// compress), named ArchiveFileName(i), in an archive with 16 KiB raw chunks, as the
// Agent's package is laid out. The same seed every time: every run reads the same bytes.

#include "archive/creation/ArchiveCreate.h"
#include "archive/writing/FileCreate.h"

#include <random>
#include <string>
#include <vector>

namespace Halvorne::Bench
{
inline std::string ArchiveFileName(int index)
{
    return "data\\file" + std::to_string(index) + ".bin";
}

// files files of fileBytes bytes each (a multiple of 4) at path; false when it could not
// be written.
inline bool WriteRandomArchive(const std::string& path, int files, u32 fileBytes)
{
    System_Vorna::ArchiveCreateParams params;
    params.extendedFormat = 1;
    params.rawChunkSize = 16384;
    ArchiveHandle archive = 0;
    if (!SFileCreateArchive(path.c_str(), 0, 0, &archive, &params))
    {
        return false;
    }
    std::mt19937 random(7);
    std::vector<u32> data(fileBytes / 4);
    bool ok = true;
    for (int i = 0; ok && i < files; ++i)
    {
        for (u32& word : data)
        {
            word = random();
        }
        HSFILERecord* file = nullptr;
        ok = SFileCreateFile(archive, ArchiveFileName(i).c_str(), fileBytes, 0, &file) &&
             SFileWriteFile(file, data.data(), fileBytes);
        ok = SFileCloseFile(file) && ok;
    }
    return SFileCloseArchive(archive) && ok;
}
} // namespace Halvorne::Bench
