// What the response-server enhanced session sends and hands on, without a
// server: the question document of each kind of record with its checks, the
// session parameters, and the answer texts as device answer bytes.
#include "EnhancedQuestionSession.h"
#include "JsonText.h"
#include "LikertQuestion.h"
#include "MultichoiceQuestion.h"
#include "NumericQuestion.h"
#include "NuvraSystem.h"
#include "Rallio2EnhancedQuestionSession.h"
#include "SortInOrderQuestion.h"
#include "TextQuestion.h"
#include "TrueFalseQuestion.h"
#include "VirtualTwoPointFourGHzHub.h"
#include "YesNoQuestion.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Nuvrasystem;

namespace {

// A hub for the limit checks only.
class LimitHub : public VirtualTwoPointFourGHzHub {
public:
    // The tests never start this hub. questionFields takes its limits and leaves its error code
    // through it, so one plain instance is enough.
    LimitHub() : VirtualTwoPointFourGHzHub(NuvraSystem::instance(), 9, 0x654321, false, 2001, QString()) {}
};

// A record whose type() is 8, above the kinds 1 to 7 that the answer table below converts. It
// takes questionFields down the path for a kind that it has no document for.
class OtherKind : public EnhancedQuestion {
public:
    OtherKind() : EnhancedQuestion(1, QStringLiteral("q"), false, false, false, false) {}
    int type() const override { return 8; }
};

} // namespace

// Each row builds a record, turns it into fields with questionFields and compares the result as a
// JSON object. Key order and spacing in the literals therefore do not matter, but the order of
// PossibleResponses does, and an extra or missing key fails. The same call also fills the
// per-device record, which is checked after the document.
TEST(Rallio2SessionDocumentsTest, EachKindOfRecordGivesItsQuestionDocumentAndPerDeviceRecord)
{
    using Make = std::function<EnhancedQuestion*()>;
    // The row holds a function instead of a finished record, so each record is made inside the
    // loop, under its own trace label, and freed before the next. The last two members are what
    // the per-device record must hold; kinds without a display option expect DisplayOption(0).
    struct Case {
        const char* what;
        Make make;
        const char* document;
        DisplayOption display;
        bool math;
    } cases[] = {
        {"multiple choice, 2 of 4, lower case; option texts from the lines after the question",
         [] {
             // Four options but only two text lines, so c and d get an Ordinal and no AnswerText.
             // The text is all that follows the first colon: "B:has: a colon" gives "has: a
             // colon". Allowing 2 responses is what makes the type MultipleResponse.
             return new MultichoiceQuestion(7, "Which?\nA:first\nB:has: a colon", true, false, false, 4, 2,
                                            DisplayOption_LowerCase, "ab");
         },
         R"({"ID": 7, "QuestionNumber": 7, "ShowQuestionNumber": true, "MathFormat": "MathML",
             "QuestionText": "Which?", "QuestionType": "MultipleResponse", "MaxResponses": 2,
             "PossibleResponses": [{"Ordinal": "a", "AnswerText": "first"},
                                   {"Ordinal": "b", "AnswerText": "has: a colon"},
                                   {"Ordinal": "c"}, {"Ordinal": "d"}]})",
         DisplayOption_LowerCase, false},
        {"multiple choice, 1 response, upper case; an empty line and a line without ':' give empty texts",
         [] {
             // After "Pick" come an empty line and "no colon". Both still use up an option, so A
             // and B carry an empty AnswerText, while C has no line at all and lacks the key. With
             // 1 response the type becomes MultipleChoice.
             return new MultichoiceQuestion(3, "Pick\n\nno colon", false, false, false, 3, 1,
                                            DisplayOption_UpperCase, "A");
         },
         R"({"ID": 3, "QuestionNumber": 3, "ShowQuestionNumber": false, "MathFormat": "MathML",
             "QuestionText": "Pick", "QuestionType": "MultipleChoice", "MaxResponses": 1,
             "PossibleResponses": [{"Ordinal": "A", "AnswerText": ""}, {"Ordinal": "B", "AnswerText": ""},
                                   {"Ordinal": "C"}]})",
         DisplayOption_UpperCase, false},
        {"sort in order, digits",
         [] { return new SortInOrderQuestion(12, "Order\n1:x", false, false, false, 2, 2, DisplayOption_Digits, "21"); },
         R"({"ID": 12, "QuestionNumber": 12, "ShowQuestionNumber": false, "MathFormat": "MathML",
             "QuestionText": "Order", "QuestionType": "SortAndOrder", "MaxResponses": 2,
             "PossibleResponses": [{"Ordinal": "1", "AnswerText": "x"}, {"Ordinal": "2"}]})",
         DisplayOption_Digits, false},
        {"multiple choice with an unknown display option: no ordinals",
         [] { return new MultichoiceQuestion(1, "Q", false, false, false, 2, 1, DisplayOption(5), ""); },
         R"({"ID": 1, "QuestionNumber": 1, "ShowQuestionNumber": false, "MathFormat": "MathML",
             "QuestionText": "Q", "QuestionType": "MultipleChoice", "MaxResponses": 1,
             "PossibleResponses": [{}, {}]})",
         DisplayOption(5), false},
        {"yes/no without don't know",
         [] { return new YesNoQuestion(2, "Agree?\nx:ignored", false, false, false, false, YesNoQuestion::Answer_Yes); },
         R"({"ID": 2, "QuestionNumber": 2, "ShowQuestionNumber": false, "MathFormat": "MathML",
             "QuestionText": "Agree?", "QuestionType": "TrueFalse",
             "PossibleResponses": [{"Ordinal": "Yes"}, {"Ordinal": "No"}]})",
         DisplayOption(0), false},
        {"true/false with don't know",
         [] { return new TrueFalseQuestion(4, "Sky green?", true, false, false, true, TrueFalseQuestion::Answer_False); },
         R"({"ID": 4, "QuestionNumber": 4, "ShowQuestionNumber": true, "MathFormat": "MathML",
             "QuestionText": "Sky green?", "QuestionType": "TrueFalse",
             "PossibleResponses": [{"Ordinal": "True"}, {"Ordinal": "False"}, {"Ordinal": "?"}]})",
         DisplayOption(0), false},
        {"likert of 5, two option texts",
         [] { return new LikertQuestion(5, "Rate\n1:bad\n2:poor", false, false, false, 5, 0); },
         R"({"ID": 5, "QuestionNumber": 5, "ShowQuestionNumber": false, "MathFormat": "MathML",
             "QuestionText": "Rate", "QuestionType": "ScaleScore",
             "PossibleResponses": [{"Ordinal": "1", "AnswerText": "bad"}, {"Ordinal": "2", "AnswerText": "poor"},
                                   {"Ordinal": "3"}, {"Ordinal": "4"}, {"Ordinal": "5"}]})",
         DisplayOption(0), false},
        {"numeric",
         [] { return new NumericQuestion(6, "How many?", false, false, false, 8, "42"); },
         R"({"ID": 6, "QuestionNumber": 6, "ShowQuestionNumber": false, "MathFormat": "MathML",
             "QuestionText": "How many?", "QuestionType": "Gridded", "MaxResponses": 8, "PossibleResponses": []})",
         DisplayOption(0), false},
        {"text",
         [] { return new TextQuestion(8, "Name it", false, false, false, 20, "cat", false); },
         R"({"ID": 8, "QuestionNumber": 8, "ShowQuestionNumber": false, "MathFormat": "MathML",
             "QuestionText": "Name it", "QuestionType": "ShortAnswerWithOptions", "MaxResponses": 20,
             "PossibleResponses": []})",
         DisplayOption(0), false},
        {"text with the math flag; the formula in its V1 LaTeX form",
         [] {
             // The math flag changes the type from ShortAnswerWithOptions to Equation and sets
             // mathAllowed. The text around the formula stays as it is, and MathFormat still reads
             // MathML although the formula goes out between LaTeX tags.
             return new TextQuestion(9, "Solve <math><mi>x</mi></math> now", false, false, false, 30, "", true);
         },
         R"({"ID": 9, "QuestionNumber": 9, "ShowQuestionNumber": false, "MathFormat": "MathML",
             "QuestionText": "Solve <LaTeX>x</LaTeX> now", "QuestionType": "Equation", "MaxResponses": 30,
             "PossibleResponses": []})",
         DisplayOption(0), true},
    };
    LimitHub hub;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // make() returns a bare pointer from new, so the row takes ownership here; questionFields
        // only borrows the record.
        std::unique_ptr<EnhancedQuestion> record(c.make());
        // Checked first so that a record its constructor rejected is not mistaken for a failure of
        // questionFields. An ASSERT ends the whole test, not just this row.
        ASSERT_TRUE(record->m_valid);
        QVariantMap fields;
        EnhancedQuestionSession::DeviceQuestionInfo info;
        ASSERT_TRUE(Rallio2EnhancedQuestionSession::questionFields(&hub, record.get(), &fields, &info));
        // Going through QJsonObject turns the nested variant maps and lists into JSON values, so
        // they compare directly with the parsed literal.
        const QJsonObject sent = QJsonObject::fromVariantMap(fields);
        const QJsonObject expected = json(c.document);
        EXPECT_EQ(sent, expected) << text(sent).toStdString() << "\n" << text(expected).toStdString();
        // These values outlive the document: they tell the session later how to decode the answer
        // of the device that got the question.
        EXPECT_EQ(info.questionType, record->type());
        EXPECT_EQ(info.questionNumber, record->m_questionNumber);
        EXPECT_EQ(info.displayOption, c.display);
        EXPECT_EQ(info.mathAllowed, c.math);
    }
}

// A refusal is the false return value; the error code is only an addition. Two rows, more
// responses than options and kind 8, are refused with Error_None, so a caller cannot detect a
// refusal from lastError alone.
TEST(Rallio2SessionDocumentsTest, RecordsOutsideTheHubsLimitsAreRefusedWithTheHubsErrorCode)
{
    using Make = std::function<EnhancedQuestion*()>;
    struct Case {
        const char* what;
        Make make;
        Hub::Error error;
    } cases[] = {
        {"7 options", [] { return new MultichoiceQuestion(1, "q", false, false, false, 7, 1, DisplayOption_UpperCase, ""); },
         Hub::Error_NumOfOptionsNotWithinTheRange},
        {"0 responses", [] { return new MultichoiceQuestion(1, "q", false, false, false, 4, 0, DisplayOption_UpperCase, ""); },
         Hub::Error_NumOfResponsesNotWithinTheRange},
        {"more responses than options: no error code",
         [] { return new MultichoiceQuestion(1, "q", false, false, false, 3, 4, DisplayOption_UpperCase, ""); },
         Hub::Error_None},
        {"sort in order of 7", [] { return new SortInOrderQuestion(1, "q", false, false, false, 7, 2, DisplayOption_Digits, ""); },
         Hub::Error_NumOfOptionsNotWithinTheRange},
        {"likert of 3", [] { return new LikertQuestion(1, "q", false, false, false, 3, 0); },
         Hub::Error_ScaleValueNotWithinTheRange},
        {"likert of 10", [] { return new LikertQuestion(1, "q", false, false, false, 10, 0); },
         Hub::Error_ScaleValueNotWithinTheRange},
        {"numeric of 256", [] { return new NumericQuestion(1, "q", false, false, false, 256, ""); },
         Hub::Error_ResponseSizeNotWithinTheRange},
        {"text of 256", [] { return new TextQuestion(1, "q", false, false, false, 256, "", false); },
         Hub::Error_ResponseSizeNotWithinTheRange},
        {"kind 8", [] { return new OtherKind; }, Hub::Error_None},
    };
    LimitHub hub;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<EnhancedQuestion> record(c.make());
        // The hub is shared by all rows and keeps its last code. Without this reset, the row with
        // 4 responses for 3 options could still show the responses error of the row before it and
        // hide that no code was set.
        hub.recordError(Hub::Error_None);
        QVariantMap fields;
        EnhancedQuestionSession::DeviceQuestionInfo info;
        // EXPECT instead of ASSERT, so that one wrongly accepted record does not stop the rows
        // after it.
        EXPECT_FALSE(Rallio2EnhancedQuestionSession::questionFields(&hub, record.get(), &fields, &info));
        EXPECT_EQ(hub.lastError(), c.error);
    }
    // The edges of the limits pass.
    std::unique_ptr<EnhancedQuestion> six(new MultichoiceQuestion(1, "q", false, false, false, 6, 6, DisplayOption_Digits, ""));
    // Scales of 3 and 10 are refused above and 9 passes here; the session tests send one of 4,
    // which marks the lower edge.
    std::unique_ptr<EnhancedQuestion> nine(new LikertQuestion(1, "q", false, false, false, 9, 0));
    // 255 is the largest text size that passes; the table above has 256 refused.
    std::unique_ptr<EnhancedQuestion> long255(new TextQuestion(1, "q", false, false, false, 255, "", false));
    // The list holds borrowed pointers because an initializer list copies its elements and a
    // unique_ptr cannot be copied. The three owners above stay alive through the loop.
    for (EnhancedQuestion* record : {six.get(), nine.get(), long255.get()}) {
        QVariantMap fields;
        EnhancedQuestionSession::DeviceQuestionInfo info;
        EXPECT_TRUE(Rallio2EnhancedQuestionSession::questionFields(&hub, record, &fields, &info)) << record->type();
    }
}

// The whole object is compared, so any key beyond these three would fail. The flag selects between
// two NavType names and is not sent as a boolean.
TEST(Rallio2SessionDocumentsTest, SessionParametersCarryCountStartAndNavigationOnly)
{
    EXPECT_EQ(QJsonObject::fromVariantMap(Rallio2EnhancedQuestionSession::sessionParameterFields(10, 3, true)),
              json(R"({"TotalQuestions": 10, "StartingQuestionNumber": 3, "NavType": "BetweenSectionsAndQuestions"})"));
    // Zero counts are still written out as 0; the keys are not dropped.
    EXPECT_EQ(QJsonObject::fromVariantMap(Rallio2EnhancedQuestionSession::sessionParameterFields(0, 0, false)),
              json(R"({"TotalQuestions": 0, "StartingQuestionNumber": 0, "NavType": "NoQuestionNavigation"})"));
}

// Kinds 1, 7 and 0 lose commas and spaces and gain two trailing spaces, so "A, C" becomes "AC"
// plus two, and an empty answer is just the two. Kinds 2 and 3 match the exact spelling for A and
// B, and anything else, "yes" or "FALSE" included, becomes C. Kind 4 is one byte holding the
// number: 260 keeps 260 - 256 = 4, and "four" gives 0. Kinds 5 and 6 pass through as UTF-8 with
// commas and spaces kept.
TEST(Rallio2SessionDocumentsTest, AnswerTextsBecomeDeviceAnswerBytesByKind)
{
    struct Case {
        int kind;
        QString answer;
        // For kind 4, QByteArray(1, 4) is a single byte of value 4, not the character '4', and
        // QByteArray(1, 0) is one zero byte, which differs from an empty array.
        QByteArray bytes;
    } cases[] = {
        {1, "A, C", "AC  "},
        {7, "C,A,B", "CAB  "},
        {1, "", "  "},
        {2, "Yes", "A"},
        {2, "No", "B"},
        {2, "yes", "C"},
        {2, "?", "C"},
        {3, "True", "A"},
        {3, "False", "B"},
        {3, "FALSE", "C"},
        {4, "4", QByteArray(1, 4)},
        {4, "260", QByteArray(1, 4)},
        {4, "four", QByteArray(1, 0)},
        {5, "-3.5", "-3.5"},
        {6, QString::fromUtf8("caf\xc3\xa9, ok"), "caf\xc3\xa9, ok"},
        {0, "a b", "ab  "},
    };
    for (const Case& c : cases) {
        // The rows have no description of their own, so kind and answer together name the failing
        // one.
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.answer.toStdString());
        EXPECT_EQ(EnhancedQuestionSession::answerTextToDeviceBytes(c.kind, c.answer), c.bytes);
    }
}
