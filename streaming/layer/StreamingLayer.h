#pragma once
// The streaming layer of the file stack (FileStack_Streaming): while it is on top of the
// process-wide stack, the files the manifest names open and read like local files
// although their bytes may still be on the content servers. An open of such a path
// makes one streamed File record (shared by every open of the path) over the path's
// storage file and its partial file; reads fetch missing chunks on demand. Path kinds,
// file information and listings include manifest files not on disk yet. Everything
// else passes to the layers beneath unchanged.
//
// Streamed records carry descriptor -1, so an operation the layer does not implement
// fails on them instead of acting on some other descriptor. Records still open when
// streaming stops are orphaned: their storage is flushed and closed, later operations
// fail, and Close frees them.

#include "core/file/FileStack.h"
#include "streaming/storage/StreamedStorageFile.h"

namespace Halvorne::Streaming
{
// Puts a streaming layer on top of the process-wide stack; false when memory runs out.
[[nodiscard]] bool PushStreamingLayer();
// Takes the layer off when it is the top one, and orphans every streamed record.
void PopStreamingLayer();
[[nodiscard]] bool IsStreamingLayerPushed();

// Whether the path is a file the manifest names (and streaming runs).
[[nodiscard]] bool IsManifestFile(const char* path);
// The storage file behind an open streamed record; empty for any other file.
[[nodiscard]] Lock::RefPtr<Storage::StreamedStorageFile> StorageOfFile(File::File* file);
// The manifest file id of an open streamed record; 0 for any other file.
[[nodiscard]] u32 FileIdOfFile(File::File* file);
// Open streamed records (one per manifest path).
[[nodiscard]] std::size_t OpenStreamedFileCount();

void SetFlushOnClose(bool flush);
[[nodiscard]] bool GetFlushOnClose();

// What the layer's Shutdown (the whole file stack shutting down) calls first, so that
// streaming stops before its layer goes; set by the streaming start.
using StreamingShutdownHook = void (*)();
void SetStreamingShutdownHook(StreamingShutdownHook hook);

// Orphans every streamed record: its storage reference goes, it leaves the map.
void CloseAllStreamedFiles();
} // namespace Halvorne::Streaming
