// The optical board's continuous-command stream: the data bytes of its data
// replies form a tar archive of 512-byte blocks, each file a camera image
// (name ending in "raw") or a VCD trace chunk ("vcd"). Pure: chunks in, files out.
#pragma once

#include <QByteArray>
#include <QVector>

class CorvelTarStream {
public:
    enum class FileType { None, RawImage, Vcd };
    struct File {
        FileType type;
        QByteArray data;
    };

    static constexpr int kBlockSize = 512;
    // Far above a 752 x 480 16-bit camera frame.
    static constexpr long kMaxFileSize = 16L * 1024 * 1024;

    // Back to waiting for a header; the file type stays as it was.
    void reset();
    // One chunk of the stream; returns the file it completes, if any. Header
    // bytes beyond the first 512 and file bytes beyond the padded length are dropped.
    QVector<File> feed(const QByteArray& chunk);

    bool waitingForHeader() const { return state_ == State::Header; }
    FileType fileType() const { return fileType_; }

private:
    enum class State { Header, FileData };
    void takeHeader();

    State state_ = State::Header;
    FileType fileType_ = FileType::None;
    QByteArray header_;
    QByteArray file_;
    long fileLength_ = 0;
    long paddedLength_ = 0;
};
