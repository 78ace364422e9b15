// A board firmware image in memory with its 36-byte information block, as the
// touch-board and board-family engines load it. A plain value type.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>

class Firmware {
public:
    static constexpr int kInfoOffset = 0x200;
    static constexpr int kInfoSize = 36;
    // Images of at most this many bytes go to the board-family engine.
    static constexpr unsigned int kQB3_5xxMaxSize = 262399;

    Firmware();

    // Loads a ".bin" file smaller than sizeLimit bytes with its information
    // block; an empty name reloads the current file. On refusal the image
    // keeps what it held.
    Firmware& load(QString fileName, unsigned int sizeLimit);
    // The same with the board-family limit, without the information block.
    Firmware& loadQB3_5xx(QString fileName);
    bool isEmpty() const { return data.isEmpty(); }

    QString fileName;
    QByteArray data;
    std::array<unsigned char, kInfoSize> info;

private:
    bool read(QString& name, unsigned int sizeLimit, QByteArray& contents) const;
};
