// The LZMA frame of collaboration data: a 13-byte ".lzma alone" header
// (properties, dictionary size, 64-bit length) and the coded stream, carried
// as base64 or as a list of byte values.
#pragma once

#include "QuilletExport.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <cstddef>

class QUILLET_EXPORT Lzma {
public:
    // Same layout as the coder's allocator record.
    struct Allocator {
        void* (*Alloc)(void* p, size_t size);
        void (*Free)(void* p, void* address);
    };

    static constexpr unsigned long HEADER_SIZE = 13;
    // Largest decompressed length accepted from a frame header.
    static constexpr unsigned long MAX_DECOMPRESSED_LENGTH = 64ul * 1024 * 1024;
    // A stream byte can never stand for more than this many output bytes.
    static constexpr unsigned long MAX_EXPANSION = 1ul << 15;

    static Allocator g_Alloc;
    static void* SzAlloc(void* p, size_t size);
    static void SzFree(void* p, void* address);

    // The frame is allocated with g_Alloc; the caller frees it with g_Alloc.
    static bool compress(const unsigned char* source, unsigned long length, unsigned char** frame,
                         unsigned long* frameLength);
    static bool compress(QString text, QString* byteList);
    static bool compress64(QString text, QString* base64);

    // The decoded bytes followed by one zero byte, allocated with g_Alloc.
    static bool decompress(const unsigned char* frame, unsigned long frameLength, unsigned char** bytes,
                           unsigned long* length = nullptr);
    static bool decompress(const unsigned char* frame, unsigned long frameLength, QString* text);
    static bool decompress64(QString base64, QString* text);
    static bool decompress(QString byteList, QString* text);
    static bool decompress(QList<QVariant> byteValues, QString* text);

    // Checks the header alone: the decoded length it announces (all 8 bytes),
    // or false when the frame is too short, the length is unknown or
    // implausible for its size.
    static bool announcedLength(const unsigned char* frame, unsigned long frameLength, unsigned long* length);
};

namespace Quillet {
using ::Lzma;
}
