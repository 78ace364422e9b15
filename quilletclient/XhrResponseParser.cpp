/*
 * Turns a stream of HTTP response bytes, cut at arbitrary points, into head, frame, end and error
 * events. feed() appends to a buffer and runs step() until it needs more input; each step consumes
 * one element according to the state. The head decides how the body is delimited: by chunks, by a
 * length or by the close of the connection. Body bytes from all three go through body(), which
 * splits them into lines, and endResponse() returns the parser to waiting for the next head, so
 * responses can follow each other on one connection.
 */
#include "XhrResponseParser.h"

namespace {

const qint64 kMaxChunkSize = 16 * 1024 * 1024;

} // namespace

int XhrResponseParser::parseHttpHeaderResponse(const QByteArray& data, int* status, QStringMap* headers)
{
    const int start = data.indexOf("HTTP/");
    if (start < 0)
        return -1;
    // For "HTTP/1.1 200 OK", a line end, "A: b" and the blank line, start is 0, end is 21 and the
    // result is 25, the offset of the first body byte.
    const int end = data.indexOf("\r\n\r\n", start);
    if (end < 0)
        return data.size() - start > MAX_HEAD_SIZE ? -2 : -1;
    if (end - start > MAX_HEAD_SIZE)
        return -2;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
    const QList<QByteArray> lines = data.mid(start, end - start).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    bool ok = false;
    const int code = statusLine.size() >= 2 ? statusLine.at(1).toInt(&ok) : 0;
    if (!ok || code < 100 || code > 999)
        return -2;
    *status = code;
    headers->clear();
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& text = lines.at(i);
        const int colon = text.indexOf(':');
        // Lines without a colon or without a name before it are skipped rather than failing the
        // head.
        if (colon <= 0)
            continue;
        headers->insert(QString::fromLatin1(text.left(colon).trimmed()).toLower(),
                        QString::fromUtf8(text.mid(colon + 1).trimmed()));
    }
    return end + 4;
}

void XhrResponseParser::reset()
{
    buffer.clear();
    line.clear();
    state = AwaitHead;
    remaining = 0;
}

QList<XhrResponseParser::Event> XhrResponseParser::connectionClosed()
{
    // Only a body without a length or chunking is completed by the close, so only that state
    // yields a last frame and an End.
    QList<Event> events;
    if (state == UntilClose)
        endResponse(&events);
    reset();
    return events;
}

QList<XhrResponseParser::Event> XhrResponseParser::feed(const QByteArray& data)
{
    QList<Event> events;
    buffer.append(data);
    // One read may hold several elements, or even several responses, so stepping goes on until a
    // step reports that it can't proceed.
    while (step(&events)) {
    }
    return events;
}

void XhrResponseParser::fail(const char* reason, QList<Event>* events)
{
    // Resets before the event is added: the position in the stream is lost, so the remaining bytes
    // can't be interpreted. Events collected earlier in the same call are kept.
    reset();
    Event event(Event::Error);
    event.data = reason;
    events->append(event);
}

void XhrResponseParser::body(const QByteArray& bytes, QList<Event>* events)
{
    // An unfinished line is carried over to the next call: "a\nb" followed by "c\n" gives the
    // frames "a" and "bc".
    line.append(bytes);
    int newline;
    while ((newline = line.indexOf('\n')) >= 0) {
        Event event(Event::Frame);
        event.data = line.left(newline);
        line.remove(0, newline + 1);
        events->append(event);
    }
    // Checked after the complete lines are taken out, so the limit applies to the unfinished rest.
    // The failure changes the state, which callers must check before they go on.
    if (line.size() > MAX_FRAME_SIZE)
        fail("frame too long", events);
}

void XhrResponseParser::endResponse(QList<Event>* events)
{
    // A last line without a line feed still counts as a frame, and comes before the End event.
    if (!line.isEmpty()) {
        Event event(Event::Frame);
        event.data = line;
        events->append(event);
        line.clear();
    }
    state = AwaitHead;
    events->append(Event(Event::End));
}

bool XhrResponseParser::step(QList<Event>* events)
{
    switch (state) {
    case AwaitHead: {
        if (buffer.isEmpty())
            return false;
        int status = 0;
        QStringMap headers;
        const int used = parseHttpHeaderResponse(buffer, &status, &headers);
        if (used == -1) {
            if (buffer.size() > MAX_HEAD_SIZE)
                fail("no response head", events);
            return false;
        }
        if (used == -2) {
            fail("malformed response head", events);
            return false;
        }
        buffer.remove(0, used);
        if (status < 200)
            return true;   // an interim response: the real one follows
        Event head(Event::Head);
        head.status = status;
        head.headers = headers;
        events->append(head);
        // These statuses have no body whatever their headers say; waiting for one would swallow
        // the next response.
        if (status == 204 || status == 304) {
            endResponse(events);
            return true;
        }
        // Chunking is tested before the length because it takes precedence in HTTP when both are
        // present. Matching the end of the value also accepts "gzip, chunked".
        if (headers.value(QStringLiteral("transfer-encoding")).toLower().endsWith(QLatin1String("chunked"))) {
            state = ChunkSize;
        } else if (headers.contains(QStringLiteral("content-length"))) {
            bool ok = false;
            remaining = headers.value(QStringLiteral("content-length")).toLongLong(&ok);
            if (!ok || remaining < 0) {
                fail("bad content length", events);
                return false;
            }
            state = Length;
            if (remaining == 0)
                endResponse(events);
        } else {
            state = UntilClose;
        }
        return true;
    }
    case ChunkSize: {
        const int end = buffer.indexOf("\r\n");
        if (end < 0) {
            if (buffer.size() > 1024)
                fail("chunk size line too long", events);
            return false;
        }
        QByteArray sizeText = buffer.left(end);
        buffer.remove(0, end + 2);
        const int extension = sizeText.indexOf(';');
        if (extension >= 0)
            sizeText.truncate(extension);
        sizeText = sizeText.trimmed();
        if (sizeText.isEmpty())
            return true;   // a stray line end between chunks
        bool ok = false;
        // Sizes are hexadecimal: "1a;x=1" loses its extension and gives 26. The upper limit also
        // keeps the int casts in ChunkData within range.
        const qint64 size = sizeText.toLongLong(&ok, 16);
        if (!ok || size < 0 || size > kMaxChunkSize) {
            fail("bad chunk size", events);
            return false;
        }
        // Only the last chunk, of size 0, ends the body.
        if (size == 0) {
            state = ChunkTrailer;
        } else {
            remaining = size;
            state = ChunkData;
        }
        return true;
    }
    case ChunkData:
        // Waits for the whole chunk and its line end. With a size of 5, 7 bytes are needed and the
        // line end sits at indexes 5 and 6.
        if (buffer.size() < remaining + 2)
            return false;
        if (buffer.at(int(remaining)) != '\r' || buffer.at(int(remaining) + 1) != '\n') {
            fail("chunk not terminated", events);
            return false;
        }
        {
            const QByteArray data = buffer.left(int(remaining));
            buffer.remove(0, int(remaining) + 2);
            state = ChunkSize;
            body(data, events);
        }
        // After a failure in body() the state is AwaitHead and the buffer is empty, so stepping
        // stops.
        return state != AwaitHead || !buffer.isEmpty();
    case ChunkTrailer: {
        const int end = buffer.indexOf("\r\n");
        if (end < 0)
            return false;
        // Trailer lines are discarded up to the empty one, which ends the response.
        const bool last = end == 0;
        buffer.remove(0, end + 2);
        if (last)
            endResponse(events);
        return true;
    }
    case Length: {
        if (buffer.isEmpty())
            return false;
        // The minimum is taken in 64 bits, since the announced length may exceed an int while the
        // buffered size can't. Unlike chunks, these bytes are passed on as they arrive.
        const int take = int(qMin<qint64>(remaining, buffer.size()));
        const QByteArray data = buffer.left(take);
        buffer.remove(0, take);
        remaining -= take;
        body(data, events);
        // The state is checked again because body() may have failed and reset the parser, and then
        // no End may follow.
        if (state == Length && remaining == 0)
            endResponse(events);
        return true;
    }
    case UntilClose: {
        // Without a length or chunking the body runs until the connection closes.
        const QByteArray data = buffer;
        buffer.clear();
        body(data, events);
        return false;
    }
    }
    return false;
}
