/*
 * Checks the JSON form of the question classes, Card and AssessmentOptions, whose keys, defaults
 * and type names are compared with fixed expectations. Most tests build an object in memory,
 * change it through its setters, then pass it to jsonOf(), which serializes it and parses the text
 * back into a map. Comparing the parsed map rather than the text keeps the tests independent of
 * spacing and escaping style. No server or other shared state is involved, so the tests can run in
 * any order.
 */
#include "AssessmentOptions.h"
#include "Card.h"
#include "JsonSerializer.h"
#include "OrdinalType.h"
#include "PollType.h"
#include "QuestionBase.h"
#include "QuestionCreative.h"
#include "QuestionFeedback.h"
#include "QuestionMathFormula.h"
#include "QuestionMetadata.h"
#include "QuestionMultiChoice.h"
#include "QuestionNumeric.h"
#include "QuestionScale.h"
#include "QuestionSort.h"
#include "QuestionText.h"
#include "QuestionWordSeed.h"
#include "QuestionYesNo.h"
#include "QuilletTestSupport.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace Quillet;

namespace {

// The JSON the serializer writes for an object, parsed back.
QVariantMap jsonOf(const QObject* object)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(JsonSerializer::serializeToJson(object).toUtf8(), &error);
    // Not fatal, because ASSERT macros cannot be used in a function that returns a value. Text
    // that does not parse gives an empty map, so the caller's own checks fail too.
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    return document.toVariant().toMap();
}

// QVariantMap keeps its keys sorted, so the joined string has one fixed order and can be compared
// with a literal.
QString keysOf(const QVariantMap& map)
{
    return QStringList(map.keys()).join(QLatin1Char(','));
}

// Kept in sorted order, as keysOf() produces it. A property added to the base class has to be
// added here too.
const QString kBaseKeys = QStringLiteral(
    "activityType,card,feedBack,hasNext,hint,id,instructions,math,navigable,passage,questionNumber,questionSetMode,type");
// Rows that use these keys must put them first: the test below recognises a class with options by
// keys.startsWith(kOptionKeys).
const QString kOptionKeys = QStringLiteral("activityOptions,metadata");

} // namespace

// Goes through the question classes as freshly built and pins the full set of JSON keys, the type
// name and the defaults. Comparing the whole key list means that an extra property fails just as a
// missing one does.
TEST(QuestionModel, EveryClassHasItsTypeKeysAndDefaults)
{
    struct Case {
        // Returns a new object that the caller owns; the loop hands it to a unique_ptr at once.
        std::function<QuestionBase*()> make;
        const char* type;
        QString keys;   // beyond the base keys
        // Null when the class adds no single value to check; ownDefault is then unused.
        const char* ownKey;
        QVariant ownDefault;
    };
    const Case cases[] = {
        {[] { return new QuestionBase; }, "", QString(), nullptr, QVariant()},
        {[] { return new QuestionNumeric; }, "number", QStringLiteral("noOfDecimals"), "noOfDecimals", 0},
        {[] { return new QuestionText; }, "text", QStringLiteral("maxChars"), "maxChars", 0},
        {[] { return new QuestionMathFormula; }, "math formula", QString(), nullptr, QVariant()},
        {[] { return new QuestionWordSeed; }, "word-seed", QString(), nullptr, QVariant()},
        {[] { return new QuestionMultiChoice; }, "multiple", kOptionKeys + ",numberOfCorrectOptions",
         "numberOfCorrectOptions", 1},
        {[] { return new QuestionSort; }, "sort", kOptionKeys, nullptr, QVariant()},
        {[] { return new QuestionYesNo; }, "yes-no-other", kOptionKeys, nullptr, QVariant()},
        {[] { return new QuestionScale; }, "scale", kOptionKeys, nullptr, QVariant()},
        {[] { return new QuestionCreative; }, "creative", kOptionKeys, nullptr, QVariant()},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QuestionBase> question(c.make());
        SCOPED_TRACE(c.type);
        const QVariantMap json = jsonOf(question.get());
        QStringList expected = kBaseKeys.split(',');
        if (!c.keys.isEmpty())
            expected += c.keys.split(',');
        // The class's own keys were appended at the end but the map is sorted. For
        // QuestionNumeric, noOfDecimals has to move between navigable and passage before the lists
        // can match.
        expected.sort();
        EXPECT_EQ(keysOf(json), expected.join(','));
        EXPECT_EQ(json.value("type").toString(), QString::fromLatin1(c.type));
        EXPECT_EQ(json.value("questionSetMode").toString(), QStringLiteral("Poll"));
        EXPECT_EQ(json.value("questionNumber").toInt(), 0);
        // The id is generated, so only its length can be fixed; the end of the test checks that
        // two questions get different ones.
        EXPECT_EQ(json.value("id").toString().size(), 8);
        // toMap() also gives an empty map for a missing key. It is the key list compared above
        // that proves card and activityType are present.
        EXPECT_EQ(json.value("card").toMap(), QVariantMap());
        EXPECT_EQ(json.value("activityType").toMap(), QVariantMap());
        // Qt treats a null QString as equal to an empty one, so an empty JSON string satisfies
        // this.
        for (const char* key : {"instructions", "passage", "hint"})
            EXPECT_EQ(json.value(key), QVariant(QString())) << key;
        for (const char* key : {"math", "hasNext", "navigable"})
            EXPECT_EQ(json.value(key), QVariant(false)) << key;
        if (c.ownKey) {
            EXPECT_EQ(json.value(c.ownKey), c.ownDefault);
        }
        if (c.keys.startsWith(kOptionKeys)) {
            EXPECT_EQ(json.value("activityOptions").toList(), QVariantList());
            EXPECT_EQ(json.value("metadata").toMap(),
                      (QVariantMap{{"ordinalType", QString()}, {"options", QVariantList()}}));
        }
        const QVariantMap feedback = json.value("feedBack").toMap();
        // The loop below visits only keys that exist, so a lost key would go unnoticed without
        // this count.
        EXPECT_EQ(feedback.size(), 16);
        // Sorts the keys into groups by expected default. One that matches no branch must be null,
        // so a new feedback property with another default needs its own branch as well as a higher
        // count.
        for (auto it = feedback.constBegin(); it != feedback.constEnd(); ++it) {
            if (it.key() == "allowResubmit")
                EXPECT_EQ(it.value(), QVariant(true));
            else if (it.key().startsWith("numberOf"))
                EXPECT_EQ(it.value(), QVariant(0)) << it.key().toStdString();
            else if (it.key() == "showFeedback" || it.key() == "showCorrectAnswer")
                EXPECT_EQ(it.value(), QVariant(false));
            else if (it.key() == "correctOptions" || it.key() == "optionAnswers" || it.key() == "optionFeedbacks")
                EXPECT_EQ(it.value().toList(), QVariantList()) << it.key().toStdString();
            else
                EXPECT_TRUE(it.value().isNull()) << it.key().toStdString();   // invalid: JSON null
        }
    }
    // Two questions do not share an id.
    EXPECT_NE(QuestionBase().getID(), QuestionBase().getID());
}

// Covers where a type name comes from: a subclass such as QuestionText keeps its own and ignores
// setType(), while a plain QuestionBase takes the one it is given.
TEST(QuestionModel, TypeNamesAndSetType)
{
    QuestionText text;
    text.setType("scale");
    EXPECT_EQ(jsonOf(&text).value("type").toString(), QStringLiteral("text"));
    QuestionBase base;
    base.setType("scale");
    EXPECT_EQ(jsonOf(&base).value("type").toString(), QStringLiteral("scale"));
    QuestionYesNo yesNo;
    EXPECT_EQ(yesNo.getType(), QStringLiteral("yes-no-other"));
    // The same class serves both types; the flag alone decides which name getType() returns, so it
    // has to be set before serializing.
    yesNo.isTrueFalse = true;
    EXPECT_EQ(yesNo.getType(), QStringLiteral("true-false"));
    const auto ids = PollType::POLL_TYPE_ID();
    EXPECT_EQ(ids.value("true-false"), QStringLiteral("3c476afbcfce45eda0b44df4737c3d27"));
    // Two names share one id, so an id cannot be turned back into a single type name.
    EXPECT_EQ(ids.value("yes-no-other"), ids.value("true-false"));
    // "yes-no" exists as an ordinal type, listed further down, but not as a poll type.
    EXPECT_FALSE(ids.contains("yes-no"));
    EXPECT_EQ(ids.size(), 10);
    // A name without an id would look up an empty string, which fails the pattern, so this also
    // proves that each listed type has an entry.
    for (const QString& name : PollType::POLL_TYPE_STR())
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(ids.value(name)).hasMatch()) << name.toStdString();
    EXPECT_EQ(PollType::POLL_TYPE_STR().value(PollType::WORD_SEED), QStringLiteral("word-seed"));
    EXPECT_EQ(PollType::POLL_TYPE_STR().value(PollType::MATH_FORMULA), QStringLiteral("math formula"));
    const auto ordinals = OrdinalType::ORDINAL_TYPE_STR();
    // Fixes the order as well as the spelling. There are eleven names, and the next test uses 11
    // as a value that has none.
    EXPECT_EQ(QStringList(ordinals.values()).join(','),
              QStringLiteral("true-false,yes-no,yes-no-maybe,yes-no-unsure,yes-no-other,alpha-upper,alpha-lower,"
                             "number,agreement,confidence,generic"));
}

TEST(QuestionModel, OptionsMetadataAndInferredOrdinals)
{
    struct Case {
        QStringList ids;
        const char* ordinal;   // after inferOrdinalType; null: unchanged
    };
    // The ids alone decide the result. Digits may start at 0 or 1; words such as Yes and No, or no
    // options at all, leave the metadata as it was.
    const Case cases[] = {
        {{"A", "B"}, "alpha-upper"}, {{"a", "b"}, "alpha-lower"}, {{"1", "2"}, "number"},
        {{"0", "1"}, "number"},      {{"Yes", "No"}, nullptr},      {{}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.join(',').toStdString());
        QuestionMultiChoice question;
        // Gives the metadata a known state first, "before" with options [0, 1], so that
        // "unchanged" can be told apart from "never set".
        question.setMetadata(QStringLiteral("before"), 2);
        for (int i = 0; i < c.ids.size(); ++i)
            question.addActivityOption(c.ids[i], QStringLiteral("t%1").arg(i), i + 1);
        question.inferOrdinalType();
        const QVariantMap metadata = jsonOf(&question).value("metadata").toMap();
        // A successful inference replaces the name and also empties the options list: ids A and B
        // give "alpha-upper" and []. With Yes and No, both "before" and [0, 1] remain.
        if (c.ordinal) {
            EXPECT_EQ(metadata.value("ordinalType").toString(), QString::fromLatin1(c.ordinal));
            EXPECT_EQ(metadata.value("options").toList(), QVariantList());
        } else {
            EXPECT_EQ(metadata.value("ordinalType").toString(), QStringLiteral("before"));
            EXPECT_EQ(metadata.value("options").toList(), (QVariantList{0, 1}));
        }
    }

    QuestionScale scale;
    scale.addActivityOption("A", QString::fromUtf8("Ja \"gern\""), 1);
    scale.addActivityOption("B", QString(), 2);
    scale.addActivityOption("C", QString(), 3);
    // No count is passed here: the options list follows the three options added above and becomes
    // [0, 1, 2]. Adding them first therefore matters.
    scale.setOrdinals(OrdinalType::NUMBER);
    QVariantMap json = jsonOf(&scale);
    EXPECT_EQ(json.value("metadata").toMap().value("ordinalType").toString(), QStringLiteral("number"));
    EXPECT_EQ(json.value("metadata").toMap().value("options").toList(), (QVariantList{0, 1, 2}));
    const QVariantList options = json.value("activityOptions").toList();
    ASSERT_EQ(options.size(), 3);
    // The quotation marks inside the text show that the serializer escapes them, since otherwise
    // jsonOf() could not parse the result.
    EXPECT_EQ(options[0].toMap(), (QVariantMap{{"id", "A"}, {"optionText", QString::fromUtf8("Ja \"gern\"")},
                                               {"displaySeqNumber", 1}, {"math", false}}));
    EXPECT_EQ(options[2].toMap().value("displaySeqNumber").toInt(), 3);
    // 11 lies outside the named ordinals, so the name becomes null, yet the list is still rebuilt.
    // It follows the count given, 2, and not the three options present, hence [0, 1].
    scale.setMetadata(static_cast<OrdinalType::ORDINAL_TYPE>(11), 2);
    json = jsonOf(&scale);
    EXPECT_TRUE(scale.questionMetadata()->ordinalType().isNull());
    EXPECT_EQ(json.value("metadata").toMap().value("options").toList(), (QVariantList{0, 1}));

    // Setters that take any QObject keep only their own class.
    QObject stranger;
    // An object of the wrong class is not ignored: it replaces the current metadata with null.
    // Code that reads metadata() or feedBack() after such a call must expect a null pointer.
    scale.setmetadata(&stranger);
    EXPECT_EQ(scale.metadata(), nullptr);
    scale.setfeedBack(&stranger);
    EXPECT_EQ(scale.feedBack(), nullptr);
    scale.setPriorAnswer("A");   // no feedback: nothing happens
}

// Shows how the prior answer "AC" is stored by different kinds of question. Multiple choice and
// sort read it as one option id per character, giving A and C; scale and yes-no take it as the
// single id AC; numeric and formula questions put the text in answer and leave optionAnswers
// empty.
TEST(QuestionModel, PriorAnswers)
{
    const QVariantMap a{{"activityOptionId", "A"}}, c{{"activityOptionId", "C"}}, ac{{"activityOptionId", "AC"}};
    struct Case {
        std::function<QuestionBase*()> make;
        QVariantList optionAnswers;
        // Left invalid for the kinds that store options; the loop then expects a null answer.
        QVariant answer;
    };
    const Case cases[] = {
        {[] { return new QuestionMultiChoice; }, {a, c}, QVariant()},
        {[] { return new QuestionSort; }, {a, c}, QVariant()},
        {[] { return new QuestionScale; }, {ac}, QVariant()},
        {[] { return new QuestionYesNo; }, {ac}, QVariant()},
        {[] { return new QuestionNumeric; }, {}, QStringLiteral("AC")},
        {[] { return new QuestionMathFormula; }, {}, QStringLiteral("AC")},
    };
    for (const Case& k : cases) {
        std::unique_ptr<QuestionBase> question(k.make());
        SCOPED_TRACE(question->getType().toStdString());
        question->setPriorAnswer("AC");
        const QVariantMap feedback = jsonOf(question.get()).value("feedBack").toMap();
        EXPECT_EQ(feedback.value("optionAnswers").toList(), k.optionAnswers);
        if (k.answer.isValid())
            EXPECT_EQ(feedback.value("answer"), k.answer);
        else
            EXPECT_TRUE(feedback.value("answer").isNull());
        // Setting a prior answer also changes the retry count, from its default of 0 to 99, for
        // each kind in the table.
        EXPECT_EQ(feedback.value("numberOfRetriesRemaining").toInt(), 99);
    }
    QuestionMultiChoice empty;
    // An empty answer must give an empty list, not one entry with an empty option id.
    empty.setPriorAnswer(QString());
    EXPECT_EQ(empty.feedback()->optionAnswers(), QVariantList());
}

// Pins the defaults of the two classes that are not questions, again through their JSON form.
TEST(QuestionModel, CardAndAssessmentOptionsDefaults)
{
    Card card;
    QVariantMap json = jsonOf(&card);
    EXPECT_EQ(keysOf(json), QStringLiteral("active,autoSend,components,hasRendered,id,isTeacherCard,notes,ordinal,"
                                           "primary,pristine,remoteId,segment,styles,tracks,type,visible"));
    EXPECT_EQ(json.value("styles").toMap(),
              (QVariantMap{{"backgroundColor", ""}, {"backgroundImage", ""}, {"backgroundSize", "100%"}}));
    EXPECT_EQ(json.value("type").toString(), QStringLiteral("TEACHER"));
    EXPECT_EQ(json.value("ordinal").toInt(), 1);
    for (const char* key : {"active", "autoSend", "hasRendered", "isTeacherCard", "primary", "pristine", "visible"})
        EXPECT_EQ(json.value(key), QVariant(true)) << key;
    // Only the image entry may change; the other two styles keep their defaults. The text is
    // stored as given, so the caller supplies the url(...) wrapper itself.
    card.setBackgroundImage(QStringLiteral("url('x')"));
    EXPECT_EQ(jsonOf(&card).value("styles").toMap(),
              (QVariantMap{{"backgroundColor", ""}, {"backgroundImage", "url('x')"}, {"backgroundSize", "100%"}}));

    AssessmentOptions options;
    json = jsonOf(&options);
    EXPECT_EQ(json.size(), 15);
    // Apart from the nested section settings, allowResubmitResponse and questionCount are the two
    // defaults here that are not false, zero or empty.
    const QVariantMap expected{{"assessmentToken", ""},
                               {"allowSkipQuestion", false},
                               {"allowNavigateQuestionSet", false},
                               {"allowResubmitResponse", true},
                               {"showSummaryOnAssessmentCompletion", false},
                               {"showAnswerOnIncorrectResponse", false},
                               {"showFeedback", false},
                               {"questionCount", 1},
                               {"startingQuestionNumber", 0},
                               {"allowedTime", 0},
                               {"currentAssessmentSectionId", ""},
                               {"title", ""},
                               {"description", ""},
                               {"scored", false},
                               {"assessmentSectionConfigurations", QVariantMap{{"leveled", false}}}};
    // Compares whole maps, so a renamed key or a changed default fails here, including the leveled
    // flag in the nested map.
    EXPECT_EQ(json, expected);
}
