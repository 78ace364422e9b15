// The content handler of the firmware description: builds one Download per
// download element and hands it to the parser at its end tag.
#pragma once

#include <QList>
#include <QString>
#include <QXmlDefaultHandler>

#include "Download.h"

class xmlFirmwareParser;

// Qt 5.15 marks the SAX classes deprecated; the format is defined by them.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
class xmlFirmwareHandler : public QXmlDefaultHandler {
public:
    explicit xmlFirmwareHandler(xmlFirmwareParser* parser);
    ~xmlFirmwareHandler() override;

    bool startElement(const QString& namespaceURI, const QString& localName, const QString& qName,
                      const QXmlAttributes& attributes) override;
    bool endElement(const QString& namespaceURI, const QString& localName, const QString& qName) override;
    bool characters(const QString& text) override;

    enum State { kOutside = 0, kInDownload = 1, kInStep = 2, kInDescription = 3 };

    xmlFirmwareParser* parser = nullptr;
    QString currentElement;
    int stepIndex = -1;
    Download current;
    QList<int> states{kOutside};

private:
    void clearCurrent();
    // The step being read, or null outside the announced count.
    DownloadStep* currentStep();
};
QT_WARNING_POP
