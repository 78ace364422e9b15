// The body of a published collaboration message: sender, type, protocol
// version, source system and the payload, packed as LZMA and base64.
#pragma once

#include "QuilletExport.h"

#include <QObject>
#include <QString>
#include <QVariant>

namespace Quillet {

class QUILLET_EXPORT QuilletCollabMessage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString from READ from WRITE setfrom)
    Q_PROPERTY(QString type READ type WRITE settype)
    Q_PROPERTY(QString version READ version WRITE setversion)
    Q_PROPERTY(QString sourceSystem READ sourceSystem WRITE setsourceSystem)
    Q_PROPERTY(QVariant data READ data WRITE setdata)
public:
    static const QString PROTOCOL_VERSION;

    explicit QuilletCollabMessage(QObject* parent = nullptr);

    // Packs the payload (the data object's properties, else the data map) into
    // a one-element list of its compressed base64 JSON.
    void compileData();

    QString from() const { return m_from; }
    QString type() const { return m_type; }
    QString version() const { return m_version; }
    QString sourceSystem() const { return m_sourceSystem; }
    QVariant data() const { return m_data; }
    QObject* dataObject() const { return m_dataObject; }

public slots:
    void setfrom(QString from) { m_from = from; }
    void settype(QString type) { m_type = type; }
    void setversion(QString version) { m_version = version; }
    void setsourceSystem(QString sourceSystem) { m_sourceSystem = sourceSystem; }
    void setdata(QVariant data) { m_data = data; }
    void setdataobject(QObject* dataObject) { m_dataObject = dataObject; }

private:
    QString m_from;
    QString m_type;
    QString m_version;
    QString m_sourceSystem;
    QVariant m_data;
    QObject* m_dataObject = nullptr;   // not owned
};

} // namespace Quillet
