// Cuts the HTTP/1.1 responses of the SockJS receive connection into heads,
// frames (one per body line, as they arrive) and response ends. Pure: bytes in,
// events out, no I/O.
#pragma once

#include "QuilletExport.h"

#include <QByteArray>
#include <QList>
#include <QMultiMap>
#include <QString>

// Header names in lower case; a repeated header keeps every value.
typedef QMultiMap<QString, QString> QStringMap;

class QUILLET_EXPORT XhrResponseParser {
public:
    struct Event {
        enum Type { Head, Frame, End, Error };
        explicit Event(Type t) : type(t) {}
        Type type;
        int status = 0;
        QStringMap headers;
        QByteArray data;   // frame bytes (UTF-8) or the error text
    };

    static const int MAX_HEAD_SIZE = 64 * 1024;
    static const int MAX_FRAME_SIZE = 16 * 1024 * 1024;

    // Appends data and returns the events it completes, in order. After an
    // Error event the parser has been reset and its buffer emptied.
    QList<Event> feed(const QByteArray& data);
    // The connection has closed: ends a body that runs until the close (no
    // length, no chunking). A response cut short in any other way is dropped.
    // The parser is reset either way.
    QList<Event> connectionClosed();
    void reset();
    bool hasPartialData() const { return !buffer.isEmpty() || !line.isEmpty() || state != AwaitHead; }
    bool inResponse() const { return state != AwaitHead; }
    int bufferedBytes() const { return buffer.size() + line.size(); }
    QByteArray bufferedData() const { return buffer; }

    // Parses one complete head; -1 when the head has not fully arrived, -2
    // when it is malformed, else the bytes consumed (anything before "HTTP/"
    // included).
    static int parseHttpHeaderResponse(const QByteArray& data, int* status, QStringMap* headers);

private:
    enum State { AwaitHead, ChunkSize, ChunkData, ChunkTrailer, Length, UntilClose };

    bool step(QList<Event>* events);
    void body(const QByteArray& bytes, QList<Event>* events);
    void endResponse(QList<Event>* events);
    void fail(const char* reason, QList<Event>* events);

    QByteArray buffer;
    QByteArray line;
    State state = AwaitHead;
    qint64 remaining = 0;
};
