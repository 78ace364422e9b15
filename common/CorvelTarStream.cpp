/*
 * Cuts image and trace files out of a tar stream that arrives in chunks. feed alternates between
 * two states: it collects a header block, from which takeHeader learns the type and length, then
 * collects data until the padded length is reached and returns the file. The state when a chunk
 * arrives decides where the whole chunk goes.
 */
#include "CorvelTarStream.h"

#include <QDebug>

namespace {

constexpr int kNameLength = 100;
constexpr int kSizeOffset = 124, kSizeLength = 11;

// The octal size field as tar writers fill it: optional leading spaces, the
// digits, then NULs or spaces. -1 when it holds no such number.
long octalSize(const char* field)
{
    int k = 0;
    while (k < kSizeLength && field[k] == ' ')
        ++k;
    // Eleven digits "00000001750" give 1000.
    long value = 0;
    int digits = 0;
    for (; k < kSizeLength && field[k] >= '0' && field[k] <= '7'; ++k, ++digits)
        value = value * 8 + (field[k] - '0');
    for (; k < kSizeLength; ++k)
        if (field[k] != '\0' && field[k] != ' ')
            return -1;
    return digits ? value : -1;
}

} // namespace

void CorvelTarStream::reset()
{
    state_ = State::Header;
}

void CorvelTarStream::takeHeader()
{
    file_.clear();
    const QByteArray block = header_.left(kBlockSize);
    QByteArray name = block.left(kNameLength);
    const int nul = name.indexOf('\0');
    if (nul >= 0)
        name.truncate(nul);
    name = name.trimmed();
    if (name.endsWith("raw")) {
        fileType_ = FileType::RawImage;
    } else if (name.endsWith("vcd")) {
        // A name with neither ending keeps the type of the file before it; the block is dropped
        // only while no type is known.
        fileType_ = FileType::Vcd;
    } else if (fileType_ == FileType::None) {
        qDebug() << "Out of sync packet received";
        header_.clear();
        return;
    }
    const long size = octalSize(block.constData() + kSizeOffset);
    if (size < 0 || size > kMaxFileSize) {
        qDebug() << "[CorvelServices] stream header dropped, file size unreadable or too large:"
                 << block.mid(kSizeOffset, kSizeLength).toHex();
        // Emptied so that the next chunk begins a new header.
        header_.clear();
        return;
    }
    fileLength_ = size;
    // Tar fills the last block up: with 512-byte blocks, 1000 bytes occupy 1024.
    paddedLength_ = (size + kBlockSize - 1) / kBlockSize * kBlockSize;
    state_ = State::FileData;
}

QVector<CorvelTarStream::File> CorvelTarStream::feed(const QByteArray& chunk)
{
    QVector<File> done;
    if (state_ == State::Header) {
        header_.append(chunk);
        if (header_.size() >= kBlockSize)
            takeHeader();
        return done;
    }
    file_.append(chunk);
    if (file_.size() >= paddedLength_) {
        // Cuts off the padding, which had to be received but is not part of the file.
        file_.truncate(int(fileLength_));
        done.append(File{fileType_, file_});
        file_.clear();
        header_.clear();
        state_ = State::Header;
    }
    return done;
}
