// How the options of a question are labelled and numbered. Qt property names are the JSON keys.
#pragma once

#include "QuilletExport.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace Quillet {

class QUILLET_EXPORT QuestionMetadata : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ordinalType READ ordinalType WRITE setordinalType)
    Q_PROPERTY(QVariantList options READ options WRITE setoptions)
public:
    explicit QuestionMetadata(QObject* parent = nullptr);

    QString ordinalType() const { return m_ordinalType; }
    QVariantList options() const { return m_options; }

public slots:
    void setordinalType(QString value) { m_ordinalType = value; }
    void setoptions(QVariantList value) { m_options = value; }

private:
    QString m_ordinalType;
    QVariantList m_options;
};

} // namespace Quillet
