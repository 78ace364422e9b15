/*
 * Packs bytes or text into a frame of a 13-byte header plus an LZMA stream, and unpacks such
 * frames again. The text overloads are thin layers: they convert between QString and raw bytes,
 * then go through the two pointer-based functions, which do the coding. Those hand out malloc
 * memory that the receiver releases with SzFree. Decoding checks the header through
 * announcedLength before it allocates, so a frame's claimed size is bounded first. The functions
 * report failure by returning false and write their result parameters on success alone.
 */
#include "Lzma.h"

#include <QByteArray>
#include <QStringList>

#include <cstdlib>
#include <cstring>

#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>

// coderAlloc reads our record as the coder's, so a differing size must stop the build. The sizes
// alone are compared; the order of the two function pointers has to be kept by hand.
static_assert(sizeof(Lzma::Allocator) == sizeof(ISzAlloc), "allocator record layout");

namespace {

ISzAlloc* coderAlloc()
{
    return reinterpret_cast<ISzAlloc*>(&Lzma::g_Alloc);
}

// The explicit length keeps zero bytes inside the text, and the decoded buffer is released here
// because the QString holds its own copy. On failure the text stays as it was.
bool decodeFrameText(const QByteArray& frame, QString* text)
{
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    if (!Lzma::decompress(reinterpret_cast<const unsigned char*>(frame.constData()),
                          static_cast<unsigned long>(frame.size()), &bytes, &length))
        return false;
    *text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    Lzma::SzFree(nullptr, bytes);
    return true;
}

// Empty text is valid input: compress takes length 0 and still yields a complete frame.
bool encodeText(const QString& text, QByteArray* frame)
{
    const QByteArray source = text.toUtf8();
    unsigned char* out = nullptr;
    unsigned long outLength = 0;
    if (!Lzma::compress(reinterpret_cast<const unsigned char*>(source.constData()),
                        static_cast<unsigned long>(source.size()), &out, &outLength))
        return false;
    *frame = QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(outLength));
    Lzma::SzFree(nullptr, out);
    return true;
}

} // namespace

Lzma::Allocator Lzma::g_Alloc = {&Lzma::SzAlloc, &Lzma::SzFree};

void* Lzma::SzAlloc(void*, size_t size)
{
    // malloc(0) may return null or a unique pointer depending on the platform; this fixes the
    // answer to null.
    if (size == 0)
        return nullptr;
    return std::malloc(size);
}

void Lzma::SzFree(void*, void* address)
{
    std::free(address);
}

bool Lzma::compress(const unsigned char* source, unsigned long length, unsigned char** frame,
                    unsigned long* frameLength)
{
    if (!frame || !frameLength || (!source && length > 0))
        return false;
    // The frame stores only 32 bits of length in practice; refuse what cannot be read back.
    if (length > MAX_DECOMPRESSED_LENGTH)
        return false;
    // Room for input that does not shrink: 300 bytes give 300 + 100 + 128 = 528, and the header
    // adds 13. The length cap above keeps the sum far below the range of a 32-bit size_t.
    const size_t capacity = size_t(length) + length / 3 + 128;
    unsigned char* buffer = static_cast<unsigned char*>(SzAlloc(nullptr, capacity + HEADER_SIZE));
    if (!buffer)
        return false;

    CLzmaEncProps props;
    // Init fills in the defaults, so it must run before the assignments or it would overwrite
    // them.
    LzmaEncProps_Init(&props);
    props.level = 0;
    // 16384 bytes; the encoder writes this size into header bytes 1 to 4, from where the decoder
    // takes it.
    props.dictSize = 1 << 14;
    props.lc = 3;
    props.lp = 0;
    props.pb = 2;
    props.algo = 0;
    props.fb = 32;
    props.btMode = 0;
    props.numHashBytes = 4;
    props.mc = 16;
    props.writeEndMark = 1;
    props.numThreads = 1;

    // Goes in as the space available and comes out as the bytes written.
    SizeT streamLength = capacity;
    SizeT propsSize = 5;
    // With length 0 the source may be null; this byte gives the encoder a valid address it reads
    // nothing from.
    static const Byte kEmpty = 0;
    const SRes result = LzmaEncode(buffer + HEADER_SIZE, &streamLength, length ? source : &kEmpty, length, &props,
                                   buffer, &propsSize, 1, nullptr, coderAlloc(), coderAlloc());
    // The length field is written at offset 5, which holds only if the properties took exactly 5
    // bytes.
    if (result != SZ_OK || propsSize != 5) {
        SzFree(nullptr, buffer);
        return false;
    }
    // Low byte first: 300 is 0x12C and is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        buffer[5 + i] = static_cast<unsigned char>((length >> (8 * i)) & 0xff);
    // The upper half of the 64-bit length is zero because the cap of 64 MiB fits in 32 bits.
    std::memset(buffer + 9, 0, 4);
    *frame = buffer;
    *frameLength = static_cast<unsigned long>(streamLength) + HEADER_SIZE;
    return true;
}

// Writes the frame as decimal numbers in brackets; with the properties set above it begins
// "[93,0,64,0,0,".
bool Lzma::compress(QString text, QString* byteList)
{
    QByteArray frame;
    if (!byteList || !encodeText(text, &frame))
        return false;
    QString list;
    // Upper bound: three digits and a comma per byte, plus the two brackets.
    list.reserve(frame.size() * 4 + 2);
    list += QLatin1Char('[');
    for (int i = 0; i < frame.size(); ++i) {
        if (i)
            list += QLatin1Char(',');
        // Without the cast a byte of 200 would be printed as -56 where char is signed.
        list += QString::number(static_cast<unsigned char>(frame.at(i)));
    }
    list += QLatin1Char(']');
    *byteList = list;
    return true;
}

bool Lzma::compress64(QString text, QString* base64)
{
    QByteArray frame;
    if (!base64 || !encodeText(text, &frame))
        return false;
    *base64 = QString::fromLatin1(frame.toBase64());
    return true;
}

bool Lzma::announcedLength(const unsigned char* frame, unsigned long frameLength, unsigned long* length)
{
    // The shortest valid stream (an end marker alone) is 5 bytes, but the
    // frame needs at least one stream byte to be worth decoding.
    if (!frame || frameLength < HEADER_SIZE + 1)
        return false;
    // The length is 64 bits wide; all ones stands for "unknown", which a frame may not use.
    quint64 announced64 = 0;
    for (int i = 0; i < 8; ++i)
        announced64 |= quint64(frame[5 + i]) << (8 * i);
    if (announced64 > MAX_DECOMPRESSED_LENGTH)
        return false;
    const unsigned long announced = static_cast<unsigned long>(announced64);
    const unsigned long streamLength = frameLength - HEADER_SIZE;
    // The first test keeps the product within 32 bits: below 2048 stream bytes it is at most 2047
    // * 32768, and from 2048 on the general cap is the tighter limit. A 10-byte stream may
    // announce up to 327680 bytes.
    if (streamLength < MAX_DECOMPRESSED_LENGTH / MAX_EXPANSION && announced > streamLength * MAX_EXPANSION)
        return false;
    *length = announced;
    return true;
}

bool Lzma::decompress(const unsigned char* frame, unsigned long frameLength, unsigned char** bytes,
                      unsigned long* length)
{
    unsigned long announced = 0;
    if (!bytes || !announcedLength(frame, frameLength, &announced))
        return false;
    // The extra byte holds the closing zero and keeps the request above 0, for which SzAlloc would
    // return null even though an empty result is valid.
    unsigned char* out = static_cast<unsigned char*>(SzAlloc(nullptr, announced + 1));
    if (!out)
        return false;
    out[announced] = 0;

    SizeT outLength = announced;
    SizeT inLength = frameLength - HEADER_SIZE;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = LzmaDecode(out, &outLength, frame + HEADER_SIZE, &inLength, frame, 5, LZMA_FINISH_END,
                                   &status, coderAlloc());
    // Both the length and the stream must end at the same place.
    const bool finished = status == LZMA_STATUS_FINISHED_WITH_MARK
                          || status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK;
    // An end marker that comes early can still give SZ_OK, with outLength short of the announced
    // length; that counts as a failure.
    if (result != SZ_OK || !finished || outLength != announced) {
        SzFree(nullptr, out);
        return false;
    }
    *bytes = out;
    if (length)
        *length = announced;
    return true;
}

bool Lzma::decompress(const unsigned char* frame, unsigned long frameLength, QString* text)
{
    if (!text)
        return false;
    // fromRawData makes no copy, so the caller's frame must stay valid until this call returns,
    // which is as long as it is used.
    return decodeFrameText(QByteArray::fromRawData(reinterpret_cast<const char*>(frame), int(frameLength)), text);
}

bool Lzma::decompress64(QString base64, QString* text)
{
    if (!text)
        return false;
    return decodeFrameText(QByteArray::fromBase64(base64.toUtf8()), text);
}

bool Lzma::decompress(QString byteList, QString* text)
{
    if (!text)
        return false;
    // Brackets are dropped wherever they stand, so "93,0" and "[93, 0]" read the same.
    byteList.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    const QStringList parts = byteList.split(QLatin1Char(','), Qt::KeepEmptyParts);
    QByteArray frame;
    frame.reserve(parts.size());
    // Text that is no number becomes 0, and the mask takes signed lists too: -1 becomes 255. Empty
    // input gives one zero byte, which announcedLength rejects as too short.
    for (const QString& part : parts)
        frame.append(static_cast<char>(part.trimmed().toInt() & 0xff));
    return decodeFrameText(frame, text);
}

bool Lzma::decompress(QList<QVariant> byteValues, QString* text)
{
    if (!text)
        return false;
    QByteArray frame;
    frame.reserve(byteValues.size());
    for (const QVariant& value : byteValues)
        frame.append(static_cast<char>(value.toInt() & 0xff));
    return decodeFrameText(frame, text);
}
