/*
 * Reads an XML scheme document into wide integers and doubles, then narrows these into the
 * fixed-width records meant for a controller. loadScheme() resets the values and passes each start
 * element to parseXML(), which overwrites a value only when its attribute is present.
 * mergeHardwareArea() then loads the controller's own bytes into the hardware record and lays the
 * document's values over them, filling the structure and layout records in the same call. The
 * scanner settings are replaced only if the version in those bytes calls for the scanner type the
 * document names. populate_specific_record() stands apart and has to be called separately.
 */
#include "scheme.h"

#include <QXmlStreamReader>

#include <cmath>
#include <cstring>

namespace {

// A decimal integer with optional sign, surrounding white space ignored; 0 when
// the text is none or lies outside 32 bits. QString's conversions ignore the locale.
int64_t toInteger(const QStringRef& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

// A decimal real with a full stop, exponent allowed; 0 when it is none (or not finite).
double toReal(const QStringRef& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

// Truncated toward zero; a value no 64-bit integer holds gives 0.
int64_t truncated(double v)
{
    // Converting a double that the integer type cannot hold is undefined in C++; the limit lies
    // just below 2^63, about 9.223e18.
    return std::isfinite(v) && std::fabs(v) < 9.2e18 ? int64_t(v) : 0;
}

// Maps a ratio from 0 to 1 onto 0 to 255, cutting the fraction: 0.5 gives 127.5 and then 127.
// Other ratios are not clamped but keep their low eight bits, so 2.0 gives 510 and ends as 254.
uint8_t times255(double v)
{
    return uint8_t(truncated(v * 255.0));
}

struct Attributes {
    const QXmlStreamAttributes& all;
    bool has(const char* name) const { return all.hasAttribute(QLatin1String(name)); }
    QStringRef value(const char* name) const { return all.value(QLatin1String(name)); }
    // An absent attribute leaves the target alone, while one that is present but unreadable sets
    // it to 0. real() follows the same rule.
    void integer(const char* name, int64_t* out) const
    {
        if (has(name))
            *out = toInteger(value(name));
    }
    void real(const char* name, double* out) const
    {
        if (has(name))
            *out = toReal(value(name));
    }
    // The target must have room for 16 entries; further parts are ignored. "3:5::7" sets the first
    // four entries to 3, 5, 0 and 7 and leaves the others as they were.
    void colonList(const char* name, int64_t* entries) const
    {
        if (!has(name))
            return;
        const QVector<QStringRef> parts = value(name).split(QLatin1Char(':'));
        for (int i = 0; i < parts.size() && i < 16; ++i)
            entries[i] = toInteger(parts[i]);
    }
};

} // namespace

scheme::scheme() = default;
scheme::~scheme() = default;

// Keeps values of an earlier document from showing through where the next one omits an attribute.
// The records are not touched and keep their content until they are populated again.
void scheme::reset()
{
    specific = scheme_specific{};
    structure = scheme_structure{};
    infrared = scheme_hardware_infrared{};
    scanner = scheme_hardware_scanner{};
    layout = scheme_layout{};
}

bool scheme::loadScheme(const QByteArray& document)
{
    reset();
    QXmlStreamReader reader(document);
    // Every start element is handled by its name, wherever it stands.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            parseXML(reader, reader.name().toString());
    }
    // After a syntax error the values read before it stay in place, so the result must be checked
    // before they are used.
    loaded = !reader.hasError();
    return loaded;
}

// Returns false only for an element name it does not know; loadScheme() ignores that, so unknown
// elements are skipped while their children are still read.
bool scheme::parseXML(const QXmlStreamReader& reader, QString name)
{
    // The braces matter: aggregate initialisation binds the reference member to the temporary
    // attribute list and keeps that list alive as long as a.
    const Attributes a{reader.attributes()};
    // Worked out afresh for each element from the type known so far, so the order in the document
    // counts: a scanner element affects only the settings that come after it.
    const bool gated = scanner.scanner_type == KV20;   // kv20 takes none of the scanner settings
    scheme_hardware_scanner_kv20r4& s = scanner.values;

    if (name == QLatin1String("scheme")) {
        if (a.has("name")) {
            const QByteArray latin1 = a.value("name").toString().toLatin1();   // outside Latin-1: '?'
            // Clearing first removes the rest of a longer earlier name. A name that fills the
            // whole array has no terminating zero, so its length must be taken with a bound.
            std::memset(specific.name, 0, sizeof specific.name);
            std::memcpy(specific.name, latin1.constData(), std::min<size_t>(latin1.size(), sizeof specific.name));
        }
        a.integer("revision", &specific.revision);
        if (a.has("type"))
            specific.type = int32_t(toInteger(a.value("type")));
    } else if (name == QLatin1String("specific")) {
        a.real("module_size", &specific.module_size);
        a.integer("contacts", &specific.contacts);
        a.integer("fps", &specific.fps);
    } else if (name == QLatin1String("hardware") || name == QLatin1String("structure") ||
               name == QLatin1String("side")) {
        // recognised; nothing to read
    } else if (name == QLatin1String("infrared")) {
        a.integer("led_x", &infrared.led_x);
        a.integer("led_y", &infrared.led_y);
        a.integer("line_x", &infrared.line_x);
        a.integer("line_y", &infrared.line_y);
        a.colonList("gap_x", infrared.gap_x);
        a.colonList("gap_y", infrared.gap_y);
    } else if (name == QLatin1String("scanner")) {
        // Without a name the whole element is ignored, its ratio included.
        if (!a.has("name"))
            return true;
        static const struct {
            const char* tag;
            ScannerType type;
        } models[] = {{"kv20", KV20}, {"kv20r4", KV20R4}, {"kv2f", KV2F}, {"kw2", KW2}, {"kv20r4.1", KV20R4_1},
                      {"kv20r5", KV20R5}};
        const QStringRef model = a.value("name");
        // A name that matches no entry leaves the scanner type as it was.
        for (const auto& m : models)
            if (model == QLatin1String(m.tag))
                scanner.scanner_type = m.type;
        // Tests the type again instead of using gated, which was set before this element named its
        // model.
        if (scanner.scanner_type != KV20 && a.has("noise_to_signal_ratio"))
            s.noise_to_signal_ratio = double(toInteger(a.value("noise_to_signal_ratio")));
    } else if (name == QLatin1String("background")) {
        if (!gated) {
            a.real("max_fall_ratio", &s.max_fall_ratio);
            a.real("forcibly_update_ratio", &s.forcibly_update_ratio);
            a.integer("compensation", &s.compensation);
            a.integer("dc_compensation", &s.dc_compensation);
            a.integer("update_frames", &s.update_frames);
        }
    } else if (name == QLatin1String("edge")) {
        if (!gated)
            a.real("factor", &s.factor);
    } else if (name == QLatin1String("w")) {
        if (!gated) {
            a.integer("head", &s.w_head);
            a.integer("tail", &s.w_tail);
        }
    } else if (name == QLatin1String("h")) {
        if (!gated) {
            a.integer("head", &s.head);
            a.integer("tail", &s.tail);
        }
    } else if (name == QLatin1String("amp")) {
        if (!gated) {
            a.integer("w", &s.amp_w);
            a.integer("h", &s.amp_h);
        }
    } else if (name == QLatin1String("layout")) {
        a.integer("orientation", &layout.orientation);
    } else {
        // These four elements carry the same attributes, so the name only picks which set of sides
        // is filled.
        scheme_sides* sides = name == QLatin1String("border")     ? &structure.border
                              : name == QLatin1String("margin")   ? &structure.margin
                              : name == QLatin1String("padding")  ? &structure.padding
                              : name == QLatin1String("shielded") ? &structure.shielded
                                                                  : nullptr;
        if (!sides)
            return false;
        a.integer("left", &sides->left);
        a.integer("top", &sides->top);
        a.integer("right", &sides->right);
        a.integer("bottom", &sides->bottom);
    }
    return true;
}

void scheme::populate_specific_record()
{
    std::memset(&record_specific, 0, sizeof record_specific);
    // strnlen stops at the end of the array when the name has no terminating zero. The bound is
    // that of the source, so the record's name must be at least as large.
    std::memcpy(record_specific.name, specific.name, strnlen(specific.name, sizeof specific.name));
    // Stored in tenths, so 12.5 becomes 125. Going through uint32_t keeps the low 32 bits of a
    // product that is too large.
    record_specific.module_size = int32_t(uint32_t(truncated(specific.module_size * 10.0)));
    record_specific.fps = int32_t(uint32_t(specific.fps));
    record_specific.contacts = uint8_t(specific.contacts);
}

void scheme::populate_hardware_record()
{
    populate_infrared_record(&record_hardware.infrared, &infrared);
    // The version comes from the very record being filled, so the controller's bytes must already
    // be in it.
    populate_scanner_record(&record_hardware.scanner, &scanner, &record_hardware.version);
}

void scheme::populate_infrared_record(record_infrared* record, scheme_hardware_infrared* values)
{
    // Unlike the scanner settings, these fields are overwritten whatever the version says. Those
    // that are a single byte in the record keep the low eight bits, so 300 becomes 44.
    record->led_x = int32_t(uint32_t(values->led_x));
    record->led_y = int32_t(uint32_t(values->led_y));
    record->line_x = uint8_t(values->line_x);
    record->line_y = uint8_t(values->line_y);
    for (int i = 0; i < 16; ++i) {
        record->gap_x[i] = uint8_t(values->gap_x[i]);
        record->gap_y[i] = uint8_t(values->gap_y[i]);
    }
}

void scheme::populate_scanner_record(infrared_scanner* record, scheme_hardware_scanner* values,
                                     hardware_version* version)
{
    const uint8_t* v = version->bytes;
    // Stays -1 for a version that matches no case below. Version bytes 2, 0, 7, 1 require KV20R5,
    // and 2, 0, 5, 3 require KV20R4, but 2, 0, 5, 0 match nothing; the fourth byte counts only in
    // that case. KV20 is never required, so a kv20 document leaves the scanner settings alone.
    int64_t required = -1;
    if (v[0] == 2) {
        if (v[1] == 0 && v[2] == 5 && v[3] != 0)
            required = KV20R4;
        else if (v[1] == 2 && (v[2] == 0 || v[2] == 1))
            required = KV2F;
        else if (v[1] == 1 && v[2] == 0)
            required = KW2;
        else if (v[1] == 0 && v[2] == 6)
            required = KV20R4_1;
        else if (v[1] == 0 && v[2] == 7)
            required = KV20R5;
    }
    if (required < 0 || values->scanner_type != required)
        return;   // the controller keeps its own scanner settings
    populate_scanner_record_with_kv20r4(record, &values->values);
    // For the other types the amp fields keep the bytes that came from the controller.
    if (required == KV20R5)
        populate_scanner_record_with_amp(record, &values->values);
}

void scheme::populate_scanner_record_with_kv20r4(infrared_scanner_kv20r4* record,
                                                 scheme_hardware_scanner_kv20r4* values)
{
    // The ratios and the factor are scaled to a byte; the remaining settings are copied as whole
    // numbers, cut to the width of their field.
    record->noise_to_signal_ratio = times255(values->noise_to_signal_ratio);
    record->max_fall_ratio = times255(values->max_fall_ratio);
    record->update_frames = uint16_t(values->update_frames);
    record->compensation = uint16_t(values->compensation);
    record->dc_compensation = uint16_t(values->dc_compensation);
    record->forcibly_update_ratio = times255(values->forcibly_update_ratio);
    record->w_head = uint8_t(values->w_head);
    record->w_tail = uint8_t(values->w_tail);
    record->head = uint8_t(values->head);
    record->tail = uint8_t(values->tail);
    record->factor = times255(values->factor);
}

void scheme::populate_scanner_record_with_amp(infrared_scanner_kv20r4* record, scheme_hardware_scanner_kv20r4* values)
{
    record->amp_w = uint16_t(values->amp_w);
    record->amp_h = uint16_t(values->amp_h);
}

void scheme::populate_structure_record()
{
    auto fill = [](record_sides& r, const scheme_sides& s) {
        // toInteger() yields only 32-bit values, so this narrowing loses nothing of a side read
        // from a document.
        r.left = int32_t(uint32_t(s.left));
        r.top = int32_t(uint32_t(s.top));
        r.right = int32_t(uint32_t(s.right));
        r.bottom = int32_t(uint32_t(s.bottom));
    };
    fill(record_structure.border, structure.border);
    fill(record_structure.margin, structure.margin);
    fill(record_structure.padding, structure.padding);
    fill(record_structure.shielded, structure.shielded);
}

void scheme::populate_layout_record()
{
    std::memset(&record_layout, 0, sizeof record_layout);
    record_layout.orientation = uint8_t(layout.orientation);
    for (int l = 0; l < 4; ++l) {
        const scheme_list& list = layout.lists[l];
        // Null entries count as an empty list, and the count is held between 0 and 20, so 25
        // becomes 20 and -3 becomes 0. Places beyond it stay zero from the memset above.
        const int64_t n = list.entries ? std::min<int64_t>(std::max<int64_t>(list.count, 0), 20) : 0;
        record_layout.lists[l].count = int32_t(n);
        for (int64_t i = 0; i < n; ++i)
            record_layout.lists[l].entries[i] = int32_t(uint32_t(list.entries[i]));
    }
}

void scheme::mergeHardwareArea(const unsigned char* area2, size_t length)
{
    // Zeroing first gives the fields beyond a short area a defined value; a longer area is cut to
    // the record, and a null one acts as an empty one.
    std::memset(&record_hardware, 0, sizeof record_hardware);
    if (area2)
        std::memcpy(&record_hardware, area2, std::min(length, sizeof record_hardware));
    // Must follow the copy, because the scanner step reads the version from the copied bytes. On
    // an all-zero record no version matches and the scanner part stays zero.
    populate_hardware_record();
    // This record and the layout record take nothing from the area; their values come from the
    // scheme alone.
    populate_structure_record();
    populate_layout_record();
}
