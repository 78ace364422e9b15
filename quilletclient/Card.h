// One card (slide) of a lesson. Qt property names are the JSON keys.
#pragma once

#include "QuilletExport.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace Quillet {

class QUILLET_EXPORT Card : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active WRITE setactive)
    Q_PROPERTY(bool autoSend READ autoSend WRITE setautoSend)
    Q_PROPERTY(QVariantList components READ components WRITE setcomponents)
    Q_PROPERTY(bool hasRendered READ hasRendered WRITE sethasRendered)
    Q_PROPERTY(QString id READ id WRITE setid)
    Q_PROPERTY(bool isTeacherCard READ isTeacherCard WRITE setisTeacherCard)
    Q_PROPERTY(QString notes READ notes WRITE setnotes)
    Q_PROPERTY(int ordinal READ ordinal WRITE setordinal)
    Q_PROPERTY(bool primary READ primary WRITE setprimary)
    Q_PROPERTY(bool pristine READ pristine WRITE setpristine)
    Q_PROPERTY(QString remoteId READ remoteId WRITE setremoteId)
    Q_PROPERTY(QVariantMap segment READ segment WRITE setsegment)
    Q_PROPERTY(QVariantMap styles READ styles WRITE setstyles)
    Q_PROPERTY(QVariantList tracks READ tracks WRITE settracks)
    Q_PROPERTY(QString type READ type WRITE settype)
    Q_PROPERTY(bool visible READ visible WRITE setvisible)
public:
    explicit Card(QObject* parent = nullptr);

    bool active() const { return m_active; }
    bool autoSend() const { return m_autoSend; }
    QVariantList components() const { return m_components; }
    bool hasRendered() const { return m_hasRendered; }
    QString id() const { return m_id; }
    bool isTeacherCard() const { return m_isTeacherCard; }
    QString notes() const { return m_notes; }
    int ordinal() const { return m_ordinal; }
    bool primary() const { return m_primary; }
    bool pristine() const { return m_pristine; }
    QString remoteId() const { return m_remoteId; }
    QVariantMap segment() const { return m_segment; }
    QVariantMap styles() const { return m_styles; }
    QVariantList tracks() const { return m_tracks; }
    QString type() const { return m_type; }
    bool visible() const { return m_visible; }

public slots:
    void setactive(bool value) { m_active = value; }
    void setautoSend(bool value) { m_autoSend = value; }
    void setcomponents(QVariantList value) { m_components = value; }
    void sethasRendered(bool value) { m_hasRendered = value; }
    void setid(QString value) { m_id = value; }
    void setisTeacherCard(bool value) { m_isTeacherCard = value; }
    void setnotes(QString value) { m_notes = value; }
    void setordinal(int value) { m_ordinal = value; }
    void setprimary(bool value) { m_primary = value; }
    void setpristine(bool value) { m_pristine = value; }
    void setremoteId(QString value) { m_remoteId = value; }
    void setsegment(QVariantMap value) { m_segment = value; }
    void setstyles(QVariantMap value) { m_styles = value; }
    void settracks(QVariantList value) { m_tracks = value; }
    void settype(QString value) { m_type = value; }
    void setvisible(bool value) { m_visible = value; }
    // Sets the styles entry "backgroundImage" and leaves the others.
    void setBackgroundImage(QString url);

private:
    bool m_active = true;
    bool m_autoSend = true;
    QVariantList m_components;
    bool m_hasRendered = true;
    QString m_id;
    bool m_isTeacherCard = true;
    QString m_notes;
    int m_ordinal = 1;
    bool m_primary = true;
    bool m_pristine = true;
    QString m_remoteId;
    QVariantMap m_segment;
    QVariantMap m_styles;
    QVariantList m_tracks;
    QString m_type;
    bool m_visible = true;
};

} // namespace Quillet
