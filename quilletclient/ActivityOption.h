// One labelled option of a question. Qt property names are the JSON keys.
#pragma once

#include "QuilletExport.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace Quillet {

class QUILLET_EXPORT ActivityOption : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setID)
    Q_PROPERTY(QString optionText READ optionText WRITE setoptionText)
    Q_PROPERTY(int displaySeqNumber READ displaySeqNumber WRITE setdisplaySeqNumber)
    Q_PROPERTY(bool math READ math WRITE setmath)
public:
    explicit ActivityOption(QObject* parent = nullptr);

    QString id() const { return m_id; }
    QString optionText() const { return m_optionText; }
    int displaySeqNumber() const { return m_displaySeqNumber; }
    bool math() const { return m_math; }

public slots:
    void setID(QString value) { m_id = value; }
    void setoptionText(QString value) { m_optionText = value; }
    void setdisplaySeqNumber(int value) { m_displaySeqNumber = value; }
    void setmath(bool value) { m_math = value; }

private:
    QString m_id;
    QString m_optionText;
    int m_displaySeqNumber = 0;
    bool m_math = false;
};

} // namespace Quillet
