// The version of a board firmware image as the image itself carries it: a
// text trailer in its last 50 bytes, or a version text somewhere inside.
// Pure functions over the file's bytes; nothing is read past the length given.
#pragma once

#include <QString>
#include <cstddef>

struct FirmwareFileVersion {
    char letter = 0;
    unsigned int number = 0;
    int revision = 0;
};

// Size of the trailer at the end of an image.
constexpr size_t kVersionTrailerSize = 50;

// Parses "VERSION: %c %d : %d" from the trailer bytes (the file's last 50, or
// all of a shorter file). False unless they begin with "VERSION:"; fields that
// do not match stay 0.
bool readVersionTrailer(const unsigned char* tail, size_t length, FirmwareFileVersion& version);

// Scans an image for an embedded version text ("V3.05", "T7:123", ...). False
// when no candidate completes.
bool scanEmbeddedVersion(const unsigned char* data, size_t length, FirmwareFileVersion& version);

// major = v / 100, minor = v % 100; above 999 (outside 1400 to 1499) by 1000.
void splitVersionNumber(unsigned int v, unsigned int& major, unsigned int& minor);

// Size of a board-family image's scrambled header, and the smallest image
// that holds it and, after it, its version trailer.
constexpr size_t kBoardFamilyHeaderSize = 256;
constexpr size_t kBoardFamilyMinimumSize = kBoardFamilyHeaderSize + kVersionTrailerSize;

// The version trailer of a board-family image at length - 50: "VERSION: V ",
// the major digit, two minor digits, three characters and a build of one or
// two digits (0 without a digit). False when the image is shorter than
// kBoardFamilyMinimumSize or the trailer does not begin with that text.
bool readBoardFamilyTrailer(const unsigned char* image, size_t length, unsigned int& major, unsigned int& minor,
                            unsigned int& build);

// Splits a board-family device version text ("V1.23 ...  D 45"); false when it
// does not begin with "V" or "v" and have "." third.
bool splitDeviceVersionText(const QString& text, unsigned int& major, unsigned int& minor, unsigned int& build);
