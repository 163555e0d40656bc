// How a read is cut into pieces: local ones, whole remote chunks, and remote pieces
// inside one chunk.
#include "streaming/storage/StreamedStorageFile.h"

#include <gtest/gtest.h>

using namespace Halvorne;
using namespace Halvorne::Storage;

// Checks the static classifier alone, with chunks of 100 bytes, for the kind, length and start of
// the next piece of a read. Whatever lies outside the given range is local; inside it, a piece is
// aligned only if it starts on a chunk boundary and holds at least one whole chunk. The second
// test gives a storage file neither a backing store nor an HTTP source and expects false from its
// operations.
TEST(StreamedStorageFile, ReadsAreCutIntoLocalAlignedAndUnalignedPieces)
{
    constexpr u32 c = 100;
    struct Case
    {
        u64 p;
        u64 r;
        StorageRange range;
        u32 kind;
        u64 length;
        const char* what;
    };
    // Two rows show the cuts: 250 bytes from 200 hold two whole chunks, so the piece is 200 long
    // and 50 bytes are left over; a read at 250 stands inside chunk 200 to 299, so its piece ends
    // after 50.
    const Case cases[] = {
        {0, 500, {200, 100, 1, false}, StoragePiece::PIECE_LOCAL, 200, "the local prefix"},
        {0, 500, {600, 0, 0, true}, StoragePiece::PIECE_LOCAL, 500, "all local: past the read"},
        {200, 500, {200, 0, 0, true}, StoragePiece::PIECE_LOCAL, 500, "an empty range where the read starts"},
        {200, 500, {200, 300, 3, false}, StoragePiece::PIECE_REMOTE_ALIGNED, 300, "whole missing chunks"},
        {200, 250, {200, 300, 3, false}, StoragePiece::PIECE_REMOTE_ALIGNED, 200, "cut to whole chunks"},
        {250, 500, {200, 300, 3, false}, StoragePiece::PIECE_REMOTE_UNALIGNED, 50, "to the end of its chunk"},
        {200, 30, {200, 100, 1, false}, StoragePiece::PIECE_REMOTE_UNALIGNED, 30, "shorter than a chunk"},
        {900, 50, {900, 50, 1, true}, StoragePiece::PIECE_REMOTE_UNALIGNED, 50, "the short last chunk"},
    };
    for (const Case& t : cases)
    {
        const StoragePiece piece = StreamedStorageFile::ClassifyPiece(t.p, t.r, t.range, c);
        EXPECT_EQ(piece.kind, t.kind) << t.what;
        EXPECT_EQ(piece.length, t.length) << t.what;
        EXPECT_EQ(piece.offset, t.p) << t.what;
    }
}

TEST(StreamedStorageFile, WithoutSourcesTheDelegatesAnswerFalse)
{
    Lock::RefPtr<StreamedStorageFile> file(new StreamedStorageFile(77, 100));
    char buffer[100] = {};
    EXPECT_FALSE(file->ReadLocal(buffer, 0, 10)) << "no backing store";
    EXPECT_FALSE(file->WriteLocal(buffer, 0, 100));
    EXPECT_FALSE(file->MatchesVersion(0));
    file->SetBacking(nullptr, 1000);
    EXPECT_FALSE(file->ReadRemote(StorageRange{0, 100, 1, false}, buffer)) << "no HTTP source";
}
