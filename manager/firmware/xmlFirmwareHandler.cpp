/*
 * Turns the SAX events of a firmware list into download entries and hands each finished one to the
 * parser. A stack of states records whether the reader is inside a download, a step or a
 * description, and currentElement holds the key under which the next text is stored. Opening a
 * download empties the entry, its children fill it, and closing it passes it on.
 */
#include "xmlFirmwareHandler.h"

#include <QDebug>

#include "xmlFirmwareParser.h"

// Qt marks its SAX classes as deprecated; this silences the warnings from here down.
QT_WARNING_DISABLE_DEPRECATED

xmlFirmwareHandler::xmlFirmwareHandler(xmlFirmwareParser* p)
    : parser(p)
{
}

xmlFirmwareHandler::~xmlFirmwareHandler() = default;

void xmlFirmwareHandler::clearCurrent()
{
    current.attributes.clear();
    current.descriptions.clear();
    current.steps.clear();
    current.stepCount = 0;
}

// Gives the step being read, or null before the first step and beyond the announced count, so
// callers must check it. With steps="2" a third step gets null and its data is dropped.
DownloadStep* xmlFirmwareHandler::currentStep()
{
    if (stepIndex < 0 || stepIndex >= current.stepCount)
        return nullptr;
    // Made as they arrive: a huge announced count costs nothing ahead.
    while (current.steps.size() <= stepIndex)
        current.steps.append(DownloadStep());
    return &current.steps[stepIndex];
}

bool xmlFirmwareHandler::startElement(const QString&, const QString&, const QString& qName,
                                      const QXmlAttributes& attributes)
{
    currentElement = qName;
    if (qName == QLatin1String("download")) {
        stepIndex = -1;
        states.append(kInDownload);
        clearCurrent();
        for (int i = 0; i < attributes.count(); ++i)
            current.attributes.insert(attributes.qName(i), QVariant(attributes.value(i)));
        const int index = attributes.index(QStringLiteral("steps"));
        // Without the attribute one step is assumed. Text that is not a number gives 0, and then
        // no step is stored.
        current.stepCount = index < 0 ? 1 : attributes.value(index).toInt();
        if (current.stepCount < 0)
            current.stepCount = 0;
    } else if (qName == QLatin1String("description")) {
        const QString language = attributes.value(QStringLiteral("language"));
        const QString text = attributes.value(QStringLiteral("text"));
        if (text.isEmpty()) {
            if (!language.isEmpty()) {
                // With a language but no text attribute, the text follows as element content, so
                // the language becomes the key that characters() stores it under.
                states.append(kInDescription);
                currentElement = language;
            }
        } else if (!language.isEmpty()) {
            if (states.last() == kInStep) {
                if (DownloadStep* step = currentStep())
                    step->descriptions.insert(language, text);
                else
                    qDebug() << "Wrong step : " << stepIndex << "/" << current.stepCount;
            } else if (states.last() == kInDownload) {
                current.descriptions.insert(language, text);
            }
        }
    } else if (qName == QLatin1String("step")) {
        ++stepIndex;
        states.append(kInStep);
        currentStep();
    }
    return true;
}

bool xmlFirmwareHandler::endElement(const QString&, const QString&, const QString& qName)
{
    currentElement.clear();
    if (qName == QLatin1String("download")) {
        // Resets the whole stack instead of removing one state, so nothing from this download
        // carries over.
        states = {kOutside};
        if (parser)
            parser->addEntry(current);
        clearCurrent();
    } else if (qName == QLatin1String("description") && states.last() == kInDescription) {
        states.removeLast();
    } else if (qName == QLatin1String("step") && states.last() == kInStep) {
        states.removeLast();
    }
    return true;
}

bool xmlFirmwareHandler::characters(const QString& text)
{
    // Line breaks and indentation between elements arrive here as well and must not overwrite
    // stored values.
    if (currentElement.isEmpty() || text.trimmed().isEmpty())
        return true;
    switch (states.last()) {
    case kInDescription: {
        // The state under the description tells whether the text belongs to the download or to its
        // current step.
        const int below = states.size() >= 2 ? states.at(states.size() - 2) : kOutside;
        if (below == kInDownload) {
            current.descriptions.insert(currentElement, text);
        } else if (below == kInStep) {
            if (DownloadStep* step = currentStep())
                step->descriptions.insert(currentElement, text);
        }
        break;
    }
    case kInStep:
        if (currentElement == QLatin1String("file")) {
            if (DownloadStep* step = currentStep())
                step->file = text;
        } else if (currentElement == QLatin1String("md5")) {
            if (DownloadStep* step = currentStep())
                step->md5 = text;
        } else {
            qDebug() << "XML Error: " << currentElement;
        }
        break;
    case kInDownload:
        current.attributes.insert(currentElement, QVariant(text));
        break;
    default:
        break;
    }
    return true;
}
