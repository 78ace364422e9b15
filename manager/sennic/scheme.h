// A controller scheme document (the ".scheme" member of a Sennic firmware
// package) read into parsed values, and the four configuration records built
// from them for the controller's areas 1 to 4.
#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>

class QXmlStreamReader;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are little-endian as they stand in memory");

#pragma pack(push, 1)
// Area 1.
struct record_specific {
    char name[32];          // no terminator when all 32 bytes are used
    int32_t module_size;    // module_size x 10
    int32_t fps;
    uint8_t contacts;
};

struct record_infrared {
    int32_t led_x;
    int32_t led_y;
    uint8_t line_x;
    uint8_t line_y;
    uint8_t gap_x[16];
    uint8_t gap_y[16];
};

// Ratios are sent as value x 255.
struct infrared_scanner {
    uint8_t noise_to_signal_ratio;
    uint8_t max_fall_ratio;
    uint16_t update_frames;
    uint16_t compensation;
    uint16_t dc_compensation;
    uint8_t forcibly_update_ratio;
    uint8_t w_head;   // from the "w" element
    uint8_t w_tail;
    uint8_t head;     // from the "h" element
    uint8_t tail;
    uint8_t factor;
    uint16_t amp_w;   // written for kv20r5 only
    uint16_t amp_h;
};
using infrared_scanner_kv20r4 = infrared_scanner;

struct hardware_version {
    uint8_t bytes[4];
};

// Area 2: the controller's version bytes, then what the scheme sets.
struct record_hardware {
    hardware_version version;
    record_infrared infrared;
    infrared_scanner scanner;
};

struct record_sides {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Area 3.
struct record_structure {
    record_sides border;
    record_sides margin;
    record_sides padding;
    record_sides shielded;
};

struct record_layout_list {
    int32_t count;
    int32_t entries[20];
};

// Area 4.
struct record_layout {
    uint8_t orientation;
    record_layout_list lists[4];
};
#pragma pack(pop)

static_assert(sizeof(record_specific) == 41 && offsetof(record_specific, module_size) == 32 &&
                  offsetof(record_specific, fps) == 36 && offsetof(record_specific, contacts) == 40,
              "area 1 layout");
static_assert(sizeof(record_infrared) == 42 && offsetof(record_infrared, line_x) == 8 &&
                  offsetof(record_infrared, gap_x) == 10 && offsetof(record_infrared, gap_y) == 26,
              "infrared layout");
static_assert(sizeof(infrared_scanner) == 18 && offsetof(infrared_scanner, update_frames) == 2 &&
                  offsetof(infrared_scanner, compensation) == 4 && offsetof(infrared_scanner, dc_compensation) == 6 &&
                  offsetof(infrared_scanner, forcibly_update_ratio) == 8 && offsetof(infrared_scanner, w_head) == 9 &&
                  offsetof(infrared_scanner, head) == 11 && offsetof(infrared_scanner, factor) == 13 &&
                  offsetof(infrared_scanner, amp_w) == 14 && offsetof(infrared_scanner, amp_h) == 16,
              "scanner layout");
static_assert(sizeof(record_hardware) == 64 && offsetof(record_hardware, infrared) == 4 &&
                  offsetof(record_hardware, scanner) == 46,
              "area 2 layout");
static_assert(sizeof(record_structure) == 64 && offsetof(record_structure, margin) == 16 &&
                  offsetof(record_structure, padding) == 32 && offsetof(record_structure, shielded) == 48 &&
                  offsetof(record_sides, top) == 4 && offsetof(record_sides, bottom) == 12,
              "area 3 layout");
static_assert(sizeof(record_layout) == 337 && offsetof(record_layout, lists) == 1 &&
                  sizeof(record_layout_list) == 84,
              "area 4 layout");

struct scheme_specific {
    char name[32];   // Latin-1, zero-filled when shorter
    int64_t revision;
    int32_t type;
    double module_size;
    int64_t contacts;
    int64_t fps;
};

struct scheme_sides {
    int64_t top, right, bottom, left;
};

struct scheme_structure {
    scheme_sides border, margin, padding, shielded;
};

struct scheme_hardware_infrared {
    int64_t led_x;
    int64_t led_y;
    int64_t gap_x[16];
    int64_t gap_y[16];
    int64_t line_x;
    int64_t line_y;
};

struct scheme_hardware_scanner_kv20r4 {
    double noise_to_signal_ratio;
    int64_t w_head, w_tail;   // the "w" element
    int64_t head, tail;       // the "h" element
    double factor;
    double max_fall_ratio;
    int64_t compensation;
    int64_t dc_compensation;
    int64_t update_frames;
    double forcibly_update_ratio;
    int64_t amp_w, amp_h;
};

struct scheme_hardware_scanner {
    int64_t scanner_type;   // 0 none, 16 kv20, 17 kv20r4, 18 kv2f, 19 kw2, 20 kv20r4.1, 21 kv20r5
    scheme_hardware_scanner_kv20r4 values;
};

struct scheme_list {
    int64_t* entries;
    int64_t count;
};

struct scheme_layout {
    scheme_list lists[4];   // no element fills them
    int64_t orientation;
};

class scheme : public QObject {
    Q_OBJECT
public:
    enum ScannerType { ScannerNone = 0, KV20 = 16, KV20R4 = 17, KV2F = 18, KW2 = 19, KV20R4_1 = 20, KV20R5 = 21 };

    scheme();
    ~scheme() override;

    // Zeroes the parsed values and reads the document. False, and loaded false,
    // when the document is not well-formed; the values read before the fault stay.
    bool loadScheme(const QByteArray& document);
    // Acts on the start element the reader stands at; false for a name it does
    // not know. Reads attributes only.
    bool parseXML(const QXmlStreamReader& reader, QString name);

    void populate_specific_record();
    // Expects record_hardware to hold the controller's area 2; keeps its version bytes.
    void populate_hardware_record();
    void populate_infrared_record(record_infrared* record, scheme_hardware_infrared* values);
    void populate_scanner_record(infrared_scanner* record, scheme_hardware_scanner* values, hardware_version* version);
    void populate_structure_record();
    void populate_layout_record();
    void populate_scanner_record_with_kv20r4(infrared_scanner_kv20r4* record, scheme_hardware_scanner_kv20r4* values);
    void populate_scanner_record_with_amp(infrared_scanner_kv20r4* record, scheme_hardware_scanner_kv20r4* values);

    // The controller's area 2 as read (up to 64 bytes) becomes record_hardware,
    // merged with the scheme; the structure and layout records are built too.
    void mergeHardwareArea(const unsigned char* area2, size_t length);

    ::record_specific record_specific{};
    ::record_hardware record_hardware{};
    ::record_structure record_structure{};
    ::record_layout record_layout{};

    scheme_specific specific{};
    scheme_structure structure{};
    scheme_hardware_infrared infrared{};
    scheme_hardware_scanner scanner{};
    scheme_layout layout{};

    bool loaded = false;

private:
    void reset();
};
