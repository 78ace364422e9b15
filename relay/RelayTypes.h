// Records and enumerations that pass between the relay's listener, packet
// builder, hub-side client and watchdog. Several values reach the wire.
#pragma once

#include <QString>
#include <QtGlobal>

// Types below 49 have no names and are made by casting. With 49 as its largest enumerator this
// enum can hold 0 to 63, so every row number fits.
enum NuvraRelayPacketType { PacketType_Unknown = 49 };   // 0 to 48: the rows of the command table

// Numbered differently from RelayQuestionRecord::Kind, where sort in order is 7 and not 1; convert
// between the two case by case, never by a cast.
enum NuvraRelayQuestionType {
    QuestionType_MultipleChoice = 0,
    QuestionType_SortInOrder = 1,
    QuestionType_Likert = 2,
    QuestionType_YesNo = 3,
    QuestionType_TrueFalse = 4,
    QuestionType_Numeric = 5,
    QuestionType_Text = 6,
};

// The numbers are written out so that they stay fixed; give a new entry an unused number and leave
// the existing ones alone.
enum NuvraRelayErrorType {
    Error_ScrivoRunning = 0,
    Error_UnsupportedQuestion = 1,
    Error_ClientUnresponsive = 2,
};

enum NuvraRelayInformationType { Information_FocusLost = 0 };

enum BoardReportType { BoardReport_Native = 0, BoardReport_Private = 1 };

// The values follow the limit fields of QuestionCapabilities in order, from
// multipleChoiceMinOptions as 0 to trueFalseDontKnow as 11. Keep both lists in step when adding
// one. The seven flags that open that record have no value here.
enum CapabilityType {
    Capability_MultipleChoiceMinOptions = 0,
    Capability_MultipleChoiceMaxOptions = 1,
    Capability_MultipleChoiceMinResponses = 2,
    Capability_MultipleChoiceMaxResponses = 3,
    Capability_SortInOrderMinOptions = 4,
    Capability_SortInOrderMaxOptions = 5,
    Capability_SortInOrderMinResponses = 6,
    Capability_SortInOrderMaxResponses = 7,
    Capability_LikertMinScale = 8,
    Capability_LikertMaxScale = 9,
    Capability_YesNoDontKnow = 10,
    Capability_TrueFalseDontKnow = 11,
};

enum NuvraRelayClientType { RelayClient_NuvraSystem = 0 };

struct PenData {
    int id = 0;
    int x = 0;   // hub units, 0 to 32767
    int y = 0;
    bool tip = false;
    bool barrel = false;
};

struct TouchData {
    // The range is therefore 0 to 127.
    int id = 0;   // 7 bits
    int x = 0;
    int y = 0;
    bool touching = false;
};

struct EraserData {
    int id = 0;
    int x = 0;
    int y = 0;
    int value3 = 0;
    int value4 = 0;
    bool touching = false;
};

struct QuestionData {
    int questionId = 0;
    int numberOfOptions = 0;
    int numberOfResponses = 0;
    bool dontKnowOption = false;
};

struct QuestionDevice {
    quint32 uid = 0;
    QString name;
};

// The response is text for any kind of question, and the record does not say which kind it
// answers.
struct QuestionResponseData {
    int id = 0;
    quint32 uid = 0;
    QString name;
    QString response;
};

// A fresh record claims no question kind at all; whoever fills it must switch on each one.
struct QuestionCapabilities {
    bool multipleChoice = false;
    bool sortInOrder = false;
    bool likert = false;
    bool yesNo = false;
    bool trueFalse = false;
    bool numeric = false;
    bool text = false;
    int multipleChoiceMinOptions = 0;
    int multipleChoiceMaxOptions = 0;
    int multipleChoiceMinResponses = 0;
    int multipleChoiceMaxResponses = 0;
    int sortInOrderMinOptions = 0;
    int sortInOrderMaxOptions = 0;
    int sortInOrderMinResponses = 0;
    int sortInOrderMaxResponses = 0;
    int likertMinScale = 0;
    int likertMaxScale = 0;
    bool yesNoDontKnow = false;
    bool trueFalseDontKnow = false;
};
