// Every custom operation and every filter builder of every set: the RPC method
// and parameters it sends, and the caller's slot its answer reaches.
#include "EntityFixture.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

using Call = std::function<QNetworkReply*(QObject* receiver)>;

// One table line: a call to make and the request it must produce. The two tables differ only in
// what the helper does with the answer: runCustom checks its content, runFilters just the kind of
// slot it lands in.
struct Row {
    // Full RPC method name, compared as a whole string. The failure messages of runCustom print it
    // to identify the row.
    const char* method;
    // JSON text of the expected parameters. It is parsed before the comparison, so spacing, line
    // breaks and key order in the literal do not matter, while a missing or an extra key fails the
    // row.
    const char* parameters;
    // Takes the receiver as an argument because the tables are built without naming one; the
    // helper passes in the fixture's receiver when it reaches the row.
    Call call;
};

// Entities stay alive until the test ends: their answers come later.
std::vector<std::unique_ptr<QObject>> kept;

// Wraps one entity call as a Call. E has to be named by the caller since it appears in no
// argument, while F is deduced from the lambda. E must derive from QObject, as kept stores it
// through that base.
template <class E, class F>
Call with(int id, F f)
{
    // Building the table creates no entity and sends nothing; both happen when the helper runs the
    // row. id and f are captured by value because this function has returned long before then.
    return [id, f](QObject* receiver) {
        // A new entity per call means that an id or a filter set by one row cannot leak into the
        // next.
        auto* entity = new E();
        // Ownership passes to kept here. A local entity would be destroyed on return from this
        // lambda, before its answer has arrived.
        kept.emplace_back(entity);
        // The id has to be set before f runs, because f sends the request at once. With OP(Users,
        // 7, ...) this is what puts "id":7 among the parameters.
        entity->setID(id);
        return f(*entity, receiver);
    };
}

// The lambda captures nothing, so CALL may use e, r, literals and namespace-level constants such
// as kDoc, but no locals of the test. Commas inside CALL are fine as long as they sit within its
// parentheses: OP(Users, 7, doAddFriend(1, 2, CB)) is still three macro arguments.
#define OP(E, ID, CALL) with<Nuvra::E>(ID, [](Nuvra::E& e, QObject* r) { return e.CALL; })
// The last three arguments of an operation: the receiver and the names of its success and failure
// slots. The r is the lambda parameter declared by OP and F, so CB makes sense only inside those
// two macros.
#define CB r, "done", "failed"

// Mixes a number and a string, so the expected [1,"two"] also shows that element types survive the
// trip into JSON.
const QVariantList kList{1, "two"};
// Expected in the tables as {"No":4,"Street":"Main"}: QVariantMap sorts its keys, so the order
// written here is lost.
const QVariantMap kDoc{{"Street", "Main"}, {"No", 4}};

}  // namespace

// Drives the tables through the fixture's scripted server and recording receiver. Rows run
// strictly one after another: a row's request is read and its answer awaited before the next call
// is made.
class OperationsTest : public EntityFixture {
protected:
    // Runs after a failed ASSERT as well, so a test that stops halfway still gives up its
    // entities.
    void TearDown() override
    {
        // kept lives at namespace level and would carry entities over into the next test. They are
        // destroyed first, while the fixture they were used with has not yet been torn down.
        kept.clear();
        EntityFixture::TearDown();
    }

    // Sends each row, checks its request, and checks that the scripted result
    // reaches the caller's (reply, result) slot.
    void runCustom(const std::vector<Row>& rows)
    {
        // Numbers the answers {"n":1}, {"n":2} and so on. Since no two rows of a table share a
        // result, an answer delivered to the wrong row shows up in the value check.
        int n = 0;
        for (const Row& row : rows) {
            const QByteArray result = "{\"n\":" + QByteArray::number(++n) + "}";
            // Scripted before the call, so that the answer is already in place when the request
            // comes in. result stays in scope for the whole iteration.
            answerWith(result.constData());
            // The receiver's list is not cleared between rows, so this row's delivery is found by
            // position. If the first two rows delivered once each, the third has before = 2, waits
            // for 3 calls and reads index 2.
            const int before = receiver.calls.size();
            QNetworkReply* reply = row.call(&receiver);
            const QJsonObject body = RpcServer::document(server.nextRequest());
            EXPECT_EQ(body.value("method").toString(), QString::fromLatin1(row.method));
            // Object equality ignores key order, so this cannot tell in which order the keys went
            // out; UpperAndLowerCaseIdBothGoOutInThatOrder covers that for one operation.
            EXPECT_EQ(body.value("parameters").toObject(), json(row.parameters)) << row.method;
            // Must come before the at(before) below, which would be out of range if nothing
            // arrived. A failed ASSERT returns from this helper, so the remaining rows are not
            // run; the EXPECT checks above let the row go on.
            ASSERT_TRUE(waitForCalls(before + 1)) << row.method;
            const EntityCall& call = receiver.calls.at(before);
            EXPECT_EQ(call.form, QStringLiteral("value")) << row.method;
            // Compares pointers: the slot must be handed the very reply object that the operation
            // returned to its caller, which is how a caller can match an answer to its request.
            EXPECT_EQ(call.reply, reply) << row.method;
            EXPECT_EQ(call.value, json(result).toVariantMap()) << row.method;
        }
    }

    // Each row's builders ride on a count, which sends no "id".
    void runFilters(const std::vector<Row>& rows)
    {
        // No answer is scripted here, so the count itself is not checked, only that it is
        // delivered through the slot taking an int.
        for (const Row& row : rows) {
            const int before = receiver.calls.size();
            row.call(&receiver);
            const QJsonObject body = RpcServer::document(server.nextRequest());
            EXPECT_EQ(body.value("method").toString(), QString::fromLatin1(row.method));
            // The whole parameters object is compared, so a stray "id" or a filter left over from
            // elsewhere fails the row. The message shows the parameters rather than the method
            // because several rows share entities/users/count.
            EXPECT_EQ(body.value("parameters").toObject(), json(row.parameters)) << row.parameters;
            ASSERT_TRUE(waitForCalls(before + 1)) << row.parameters;
            EXPECT_EQ(receiver.calls.at(before).form, QStringLiteral("int"));
        }
    }
};

// Some operations choose their key by argument type: doAddToSecurityGroup(3, ...) sends GroupID,
// while a QString sends GroupHash to the same method. The entity's id goes along even when it is
// 0, as in the activateUser row, and an invalid QVariant goes out as an explicit null instead of
// dropping its key, as in the second addAddress row.
TEST_F(OperationsTest, PeopleAndOrganisation)
{
    runCustom({
        {"entities/users/undelete", R"({"id":7})", OP(Users, 7, doUndelete(CB))},
        {"entities/users/resendActivationCode", R"({"id":7})", OP(Users, 7, doResendActivationCode(CB))},
        {"entities/users/generateActivationCode", R"({"id":7})", OP(Users, 7, doGenerateActivationCode(CB))},
        {"entities/users/activateUser", R"({"Email":"a@b.c","Password":"pw","id":0})",
         OP(Users, 0, doActivateUser("a@b.c", "pw", CB))},
        {"entities/users/getSisMember", R"({"id":7})", OP(Users, 7, doGetSisMember(CB))},
        {"entities/users/getSecurityGroupMemberships", R"({"id":7})",
         OP(Users, 7, doGetSecurityGroupMemberships(CB))},
        {"entities/users/addToSecurityGroup", R"({"GroupID":3,"id":7})", OP(Users, 7, doAddToSecurityGroup(3, CB))},
        {"entities/users/addToSecurityGroup", R"({"GroupHash":"h","id":7})",
         OP(Users, 7, doAddToSecurityGroup(QString("h"), CB))},
        {"entities/users/removeFromSecurityGroup", R"({"GroupID":3,"id":7})",
         OP(Users, 7, doRemoveFromSecurityGroup(3, CB))},
        {"entities/users/removeFromSecurityGroup", R"({"GroupHash":"h","id":7})",
         OP(Users, 7, doRemoveFromSecurityGroup(QString("h"), CB))},
        {"entities/users/removeFromSecurityGroup", R"({"GroupID":3,"Document":{"No":4,"Street":"Main"},"id":7})",
         OP(Users, 7, doRemoveFromSecurityGroup(3, kDoc, CB))},
        {"entities/users/removeFromSecurityGroup", R"({"GroupHash":"h","Document":[1,"two"],"id":7})",
         OP(Users, 7, doRemoveFromSecurityGroup(QString("h"), kList, CB))},
        {"entities/users/addFriendRequest", R"({"RequesterUserId":1,"FriendUserId":2,"RequestMessage":"hi","id":7})",
         OP(Users, 7, doAddFriendRequest(1, 2, "hi", CB))},
        {"entities/users/addFriend", R"({"RequesterUserId":1,"FriendUserId":2,"id":7})",
         OP(Users, 7, doAddFriend(1, 2, CB))},
        {"entities/users/removeFriend", R"({"RequesterUserId":1,"FriendUserId":2,"id":7})",
         OP(Users, 7, doRemoveFriend(1, 2, CB))},
        {"entities/users/areFriends", R"({"RequesterUserId":1,"PossilbeFriendUserIdList":[1,"two"],"id":7})",
         OP(Users, 7, doAreFriends(1, kList, CB))},
        {"entities/users/setPassword", R"({"Password":"new","id":7})", OP(Users, 7, doSetPassword("new", CB))},
        {"entities/users/resetUserPasswordWithExpire", R"({"id":7})", OP(Users, 7, doResetUserPasswordWithExpire(CB))},
        {"entities/users/setMetadataValue", R"({"Key":"k","Value":"v","id":7})",
         OP(Users, 7, doSetMetadataValue("k", "v", CB))},
        {"entities/users/removeMetadataValue", R"({"Key":"k","id":7})", OP(Users, 7, doRemoveMetadataValue("k", CB))},
        {"entities/users/setProfilePicture", R"({"MediaID":11,"id":7})", OP(Users, 7, doSetProfilePicture(11, CB))},

        {"entities/staff_members/enrollInSchool", R"({"enrollmentEntry":{"No":4,"Street":"Main"},"id":31})",
         OP(Staff_members, 31, doEnrollInSchool(kDoc, CB))},

        {"entities/schools/createNetwork", R"({"id":7})", OP(Schools, 7, doCreateNetwork(CB))},
        {"entities/schools/addAddress", R"({"SchoolAddress":{"No":4,"Street":"Main"},"id":7})",
         OP(Schools, 7, doAddAddress(kDoc, CB))},
        {"entities/schools/addAddress", R"({"SchoolAddress":null,"id":0})", OP(Schools, 0, doAddAddress(QVariant(), CB))},

        {"entities/networks/addUser", R"({"IDUserAccount":12,"AddAsAdmin":true,"id":9})",
         OP(Networks, 9, doAddUser(12, true, CB))},
        {"entities/networks/removeUser", R"({"IDUserAccount":12,"id":9})", OP(Networks, 9, doRemoveUser(12, CB))},
        {"entities/networks/enrollAdmin", R"({"IDUserAccount":12,"id":9})", OP(Networks, 9, doEnrollAdmin(12, CB))},
        {"entities/networks/enrollMember", R"({"IDUserAccount":12,"id":9})", OP(Networks, 9, doEnrollMember(12, CB))},
        {"entities/networks/getMembers", R"({"Document":{"No":4,"Street":"Main"},"id":9})",
         OP(Networks, 9, doGetMembers(kDoc, CB))},
        {"entities/networks/isMember", R"({"IDUserAccount":12,"id":9})", OP(Networks, 9, doIsMember(12, CB))},
        {"entities/networks/iAmMember", R"({"id":9})", OP(Networks, 9, doIAmMember(CB))},
        {"entities/networks/setProfilePicture", R"({"IDMediaItem":3,"id":9})",
         OP(Networks, 9, doSetProfilePicture(3, CB))},
        {"entities/networks/joinNetwork", R"({"id":9})", OP(Networks, 9, doJoinNetwork(CB))},
        {"entities/networks/leaveNetwork", R"({"id":9})", OP(Networks, 9, doLeaveNetwork(CB))},
        {"entities/networks/getSingletonNetworkID", R"({"NetworkTypeHash":"t","id":0})",
         OP(Networks, 0, doGetSingletonNetworkID("t", CB))},
        {"entities/networks/addFavorite", R"({"ID":5,"id":9})", OP(Networks, 9, doAddFavorite(5, CB))},
        {"entities/networks/removeFavorite", R"({"ID":5,"id":9})", OP(Networks, 9, doRemoveFavorite(5, CB))},
        // Filters ride along and do not suppress "id" of a custom operation.
        {"entities/networks/iAmMember", R"({"filters":{"ParentFilter":{"ParentID":2}},"id":9})",
         OP(Networks, 9, parentFilter(2)->doIAmMember(CB))},
        {"entities/staff_members/enrollInSchool",
         R"({"filters":{"QueryFilter":{"Query":"q"}},"enrollmentEntry":null,"id":31})",
         OP(Staff_members, 31, queryFilter("q")->doEnrollInSchool(QVariant(), CB))},
    });
}

// Overloads sharing one RPC method are told apart by their arguments. doUnlock(7) sends
// IDUserAccount alone, doUnlock(3, 7) puts revision first. In doUpdatePerm the meaning of the
// leading list depends on the argument count: alone, or followed by two lists and a flag, it is
// IDStudentsAddList, but followed by one list and a flag it is membersingrouplist. Zeros, false
// and empty lists are sent rather than left out, as the saveResponse, updatePerm and
// recalculateScores rows show.
TEST_F(OperationsTest, ItemsSessionsAndAssessments)
{
    runCustom({
        {"entities/items/copyTo", R"({"NewItemName":"copy","id":40})", OP(Items, 40, doCopyTo("copy", CB))},
        {"entities/items/getMediaURI", R"({"id":40})", OP(Items, 40, doGetMediaURI(CB))},
        {"entities/items/getMediaResources", R"({"id":40})", OP(Items, 40, doGetMediaResources(CB))},
        {"entities/items/createMedia", R"({"MediaType":3,"id":40})", OP(Items, 40, doCreateMedia(QVariant(3), CB))},
        {"entities/items/createMedia", R"({"NewFileName":"f.png","id":40})",
         OP(Items, 40, doCreateMedia(QString("f.png"), CB))},
        {"entities/items/lock", R"({"revision":3,"reason":"","IDUserAccount":7,"id":40})",
         OP(Items, 40, doLock(3, "", 7, CB))},
        {"entities/items/unlock", R"({"IDUserAccount":7,"id":40})", OP(Items, 40, doUnlock(7, CB))},
        {"entities/items/unlock", R"({"revision":3,"IDUserAccount":7,"id":40})", OP(Items, 40, doUnlock(3, 7, CB))},
        {"entities/items/enforceAnswerTypeConstraints", R"({"id":40})", OP(Items, 40, doEnforceAnswerTypeConstraints(CB))},
        {"entities/items/buildDefaultAnswers", R"({"id":40})", OP(Items, 40, doBuildDefaultAnswers(CB))},

        {"entities/item_banks/itemCount", R"({"id":12})", OP(Item_banks, 12, doItemCount(CB))},
        {"entities/item_banks/itemCount", R"({"id":0})", OP(Item_banks, 0, doItemCount(CB))},

        {"entities/rallio_session/getSessionParameters", R"({"id":40})",
         OP(Rallio_session, 40, doGetSessionParameters(CB))},
        {"entities/rallio_session/getQuestion", R"({"Section":2,"QuestionNumber":5,"id":40})",
         OP(Rallio_session, 40, doGetQuestion(2, 5, CB))},
        {"entities/rallio_session/getQuestionBatch", R"({"id":40})", OP(Rallio_session, 40, doGetQuestionBatch(CB))},
        {"entities/rallio_session/saveResponse",
         R"({"QuestionID":8,"ResponseAsText":"","SecondsTaken":0,"StartSecondsOffset":0,"id":40})",
         OP(Rallio_session, 40, doSaveResponse(8, "", 0, 0, CB))},

        {"entities/rallio_client/recoverState", R"({"id":3})", OP(Rallio_client, 3, doRecoverState(CB))},
        {"entities/rallio_client/getServerID", R"({"id":3})", OP(Rallio_client, 3, doGetServerID(CB))},
        {"entities/rallio_client/generateSerialNumber", R"({"id":3})", OP(Rallio_client, 3, doGenerateSerialNumber(CB))},
        {"entities/rallio_client/setVersionInfo", R"({"Product":"p","Version":"1.5","id":3})",
         OP(Rallio_client, 3, doSetVersionInfo("p", "1.5", CB))},
        {"entities/rallio_client/checkForRegistration", R"({"id":3})", OP(Rallio_client, 3, doCheckForRegistration(CB))},
        {"entities/rallio_client/checkIfHubOnline", R"({"id":3})", OP(Rallio_client, 3, doCheckIfHubOnline(CB))},
        {"entities/rallio_client/register", R"({"Pin":"","id":3})", OP(Rallio_client, 3, doRegister("", CB))},
        {"entities/rallio_client/reassociate", R"({"HubID":7,"Name":"n","id":3})",
         OP(Rallio_client, 3, doReassociate(7, "n", CB))},
        {"entities/rallio_client/getAssociatedHubs", R"({"id":3})", OP(Rallio_client, 3, doGetAssociatedHubs(CB))},
        {"entities/rallio_client/deviceShutdown", R"({"id":3})", OP(Rallio_client, 3, doDeviceShutdown(CB))},
        {"entities/rallio_client/setDeviceName", R"({"Name":"n","id":3})", OP(Rallio_client, 3, doSetDeviceName("n", CB))},

        {"entities/assessments/getAssessmentInstances", R"({"id":6})", OP(Assessments, 6, doGetAssessmentInstances(CB))},
        {"entities/assessments/lock", R"({"revision":3,"reason":"r","IDUserAccount":7,"id":6})",
         OP(Assessments, 6, doLock(3, "r", 7, CB))},
        {"entities/assessments/unlock", R"({"IDUserAccount":7,"id":6})", OP(Assessments, 6, doUnlock(7, CB))},
        {"entities/assessments/unlock", R"({"revision":3,"IDUserAccount":7,"id":6})",
         OP(Assessments, 6, doUnlock(3, 7, CB))},
        {"entities/assessments/reordinalQuestionsAndRecalcTotalScores", R"({"id":6})",
         OP(Assessments, 6, doReordinalQuestionsAndRecalcTotalScores(CB))},

        {"entities/assessment_instances/addSegment", R"({"id":5})", OP(Assessment_instances, 5, doAddSegment(CB))},
        {"entities/assessment_instances/deleteSegment", R"({"segmentId":2,"id":5})",
         OP(Assessment_instances, 5, doDeleteSegment(2, CB))},
        {"entities/assessment_instances/recalculateScores", R"({"ScaleFreeResponse":true,"ChangedQuestions":[],"id":5})",
         OP(Assessment_instances, 5, doRecalculateScores(true, QVariantList(), CB))},
        {"entities/assessment_instances/generateSegmentsFromRoster", R"({"id":5})",
         OP(Assessment_instances, 5, doGenerateSegmentsFromRoster(CB))},
        {"entities/assessment_instances/isProctor", R"({"IDStaff":4,"id":5})",
         OP(Assessment_instances, 5, doIsProctor(4, CB))},
        {"entities/assessment_instances/countRosteredStudents", R"({"id":5})",
         OP(Assessment_instances, 5, doCountRosteredStudents(CB))},
        {"entities/assessment_instances/countSegmentedStudents", R"({"id":5})",
         OP(Assessment_instances, 5, doCountSegmentedStudents(CB))},
        {"entities/assessment_instances/checkIfCanSync", R"({"id":5})", OP(Assessment_instances, 5, doCheckIfCanSync(CB))},
        {"entities/assessment_instances/lock", R"({"revision":1,"reason":"","IDUserAccount":2,"id":5})",
         OP(Assessment_instances, 5, doLock(1, "", 2, CB))},
        {"entities/assessment_instances/unlock", R"({"IDUserAccount":2,"id":5})",
         OP(Assessment_instances, 5, doUnlock(2, CB))},
        {"entities/assessment_instances/unlock", R"({"revision":1,"IDUserAccount":2,"id":5})",
         OP(Assessment_instances, 5, doUnlock(1, 2, CB))},
        {"entities/assessment_instances/updatePerm", R"({"id":5})", OP(Assessment_instances, 5, doUpdatePerm(CB))},
        {"entities/assessment_instances/updatePerm", R"({"overrideinstanceperm":false,"id":5})",
         OP(Assessment_instances, 5, doUpdatePerm(false, CB))},
        {"entities/assessment_instances/updatePerm",
         R"({"membersingrouplist":[1,"two"],"operationtomodify":[],"overrideinstanceperm":true,"id":5})",
         OP(Assessment_instances, 5, doUpdatePerm(kList, QVariantList(), true, CB))},
        {"entities/assessment_instances/updatePerm", R"({"IDStudentsAddList":[1,"two"],"id":5})",
         OP(Assessment_instances, 5, doUpdatePerm(kList, CB))},
        {"entities/assessment_instances/updatePerm",
         R"({"IDStudentsAddList":[],"membersingrouplist":[1,"two"],"operationtomodify":[3],"overrideinstanceperm":true,"id":5})",
         OP(Assessment_instances, 5, doUpdatePerm(QVariantList(), kList, QVariantList{3}, true, CB))},
        {"entities/assessment_instances/updatePermByClassMembershipEnrollment",
         R"({"membersingrouplist":[1,"two"],"operationtomodify":[],"overrideinstanceperm":true,"id":5})",
         OP(Assessment_instances, 5, doUpdatePermByClassMembershipEnrollment(kList, QVariantList(), true, CB))},

        {"entities/assessment_instance_segments/checkIfCanSync", R"({"id":8})",
         OP(Assessment_instance_segments, 8, doCheckIfCanSync(CB))},
        {"entities/assessment_instance_segments/synchronizeMembers", R"({"id":8})",
         OP(Assessment_instance_segments, 8, doSynchronizeMembers(CB))},
        {"entities/assessment_instance_segments/enroll", R"({"IDStudent":4,"id":8})",
         OP(Assessment_instance_segments, 8, doEnroll(4, CB))},
        {"entities/assessment_instance_segments/deEnroll", R"({"IDStudent":4,"id":8})",
         OP(Assessment_instance_segments, 8, doDeEnroll(4, CB))},
    });
}

// doAddFavorite has a parameter whose key differs from the entity's own id key by case alone. The
// argument 5 goes out as "ID" and the entity's 9 as "id"; folding case anywhere on the way would
// lose one of them.
TEST_F(OperationsTest, UpperAndLowerCaseIdBothGoOutInThatOrder)
{
    // A local entity is enough here because the test waits for the answer before it returns, so
    // kept is not needed.
    Nuvra::Networks networks;
    networks.setID(9);
    networks.doAddFavorite(5, &receiver, "done", "failed");
    // Kept as the server's full record instead of being reduced by RpcServer::document, because
    // the record also holds key_order, which the checks below read.
    const QJsonObject request = server.nextRequest();
    // key_order maps the name of an object in the request to the list of its keys as they were
    // sent. A parsed QJsonObject could not supply this, as it does not keep the order of arrival.
    const QJsonArray order = request.value("key_order").toObject().value("parameters").toArray();
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(order, (QJsonArray{"ID", "id"}));
    // The empty name stands for the request's top level. The "id" in this list belongs to the RPC
    // envelope and is unrelated to the entity id among the parameters.
    EXPECT_EQ(request.value("key_order").toObject().value("").toArray(), (QJsonArray{"id", "method", "parameters"}));
    ASSERT_TRUE(waitForCalls(1));
}

// CALL is a chain of builders. The first is called on the reference e and the following ones
// through the pointer that each builder returns, ending in doCount, which sends the request. The
// id is fixed at 0 because a count does not send it. From here on any F followed by a parenthesis
// in this file expands to this macro.
#define F(E, CALL) with<Nuvra::E>(0, [](Nuvra::E& e, QObject* r) { return e.CALL->doCount(CB); })

// Each builder adds one entry under "filters", keyed by its own name with a capital first letter:
// iDFilter gives IDFilter, sISIDFilter gives SISIDFilter. The inner keys belong to the set, so
// equal builder names do not imply equal content: networkMemberFilter("yes", 12) on Users sends
// ShowAdminStatus and NetworkId, while networkMemberFilter(12, "s") on Networks sends
// IDUserAccount and Sort. Flags such as activeFilter("true") travel as strings, not as JSON
// booleans.
TEST_F(OperationsTest, FilterBuilders)
{
    runFilters({
        {"entities/users/count",
         R"({"filters":{"QueryFilter":{"Query":"q"},"PageFilter":{"PageSize":20,"PageNumber":3},
             "SortFilter":{"Direction":"desc","Field":"NameLast"},"SetFilter":{"Set":"s"}}})",
         F(Users, queryFilter("q")->pageFilter(20, 3)->sortFilter("desc", "NameLast")->setFilter("s"))},
        {"entities/users/count",
         R"({"filters":{"ActiveFilter":{"Active":"true"},"SuspendedFilter":{"Suspended":"false"},
             "DeletedFilter":{"Deleted":"1"},"NameFirstFilter":{"NameFirst":"a"},"NameLastFilter":{"NameLast":"b"},
             "EmailFilter":{"Email":"c"},"UserNameFilter":{"UserName":"d"},"SchoolFilter":{"SchoolName":"e"},
             "SISIDFilter":{"SISID":"f"},"MetaFilter":{"TagList":"g,h"},
             "NetworkMemberFilter":{"ShowAdminStatus":"yes","NetworkId":12},
             "PreRegisteredFilter":{"IsPreregistered":"true"},"ActivationCodeFilter":{"ActivationCode":"x"}}})",
         F(Users, activeFilter("true")->suspendedFilter("false")->deletedFilter("1")->nameFirstFilter("a")
                      ->nameLastFilter("b")->emailFilter("c")->userNameFilter("d")->schoolFilter("e")->sISIDFilter("f")
                      ->metaFilter("g,h")->networkMemberFilter("yes", 12)->preRegisteredFilter("true")
                      ->activationCodeFilter("x"))},
        // A builder called twice keeps only its second map.
        {"entities/users/count", R"({"filters":{"PageFilter":{"PageSize":5,"PageNumber":2}}})",
         F(Users, pageFilter(10, 1)->pageFilter(5, 2))},
        {"entities/students/count",
         R"({"filters":{"ClassSectionFilter":{"ClassSectionId":12},
             "AssessmentInstanceSegmentFilter":{"AssessmentInstanceSegmentID":12}}})",
         F(Students, classSectionFilter(12)->assessmentInstanceSegmentFilter(12))},
        {"entities/student_assessments/count", R"({"filters":{"CreatorUserFilter":{"CreatorUserId":7}}})",
         F(Student_assessments, creatorUserFilter(7))},
        {"entities/networks/count",
         R"({"filters":{"IDFilter":{"IDList":"1,2"},"ParentFilter":{"ParentID":3},"NetworkTypeFilter":{"TypeHash":"t"},
             "NetworkHashFilter":{"Hash":"h"},"NetworkMemberFilter":{"IDUserAccount":12,"Sort":"s"},
             "NetworkVisibilityFilter":{"IDVisibility":2},"FavoriteFilter":{"Enabled":"true"},
             "MetaFilter":{"TagList":"a b"}}})",
         F(Networks, iDFilter("1,2")->parentFilter(3)->networkTypeFilter("t")->networkHashFilter("h")
                         ->networkMemberFilter(12, "s")->networkVisibilityFilter(2)->favoriteFilter("true")
                         ->metaFilter("a b"))},
        {"entities/items/count",
         R"({"filters":{"ItemBankFilter":{"ItemBankId":5},"ItemBankListFilter":{"ItemBankIdList":"1;2"},
             "AssessmentFilter":{"AssessmentId":6},"AssessmentInstanceFilter":{"AssessmentInstanceId":7},
             "PassageFilter":{"PassageId":9},"StandardFilter":{"StandardId":8},
             "StandardJoinListFilter":{"StandardJoinIdList":"3,4"},"ItemListFilter":{"ItemList":"x"}}})",
         F(Items, itemBankFilter(5)->itemBankListFilter("1;2")->assessmentFilter(6)->assessmentInstanceFilter(7)
                      ->passageFilter(9)->standardFilter(8)->standardJoinListFilter("3,4")->itemListFilter("x"))},
        {"entities/item_banks/count", R"({"filters":{"CreatorUserFilter":{"CreatorUserId":7}}})",
         F(Item_banks, creatorUserFilter(7))},
        {"entities/class_sections/count",
         R"({"filters":{"StaffMemberUserAccountFilter":{"StaffMemberUserAccountId":12},
             "AssessmentInstanceSegmentFilter":{"SegmentId":12}}})",
         F(Class_sections, staffMemberUserAccountFilter(12)->assessmentInstanceSegmentFilter(12))},
        {"entities/assessments/count", R"({"filters":{"CreatorUserFilter":{"CreatorUserId":7}}})",
         F(Assessments, creatorUserFilter(7))},
        {"entities/assessment_instances/count", R"({"filters":{"ProctorUserFilter":{"ProctorUserId":4}}})",
         F(Assessment_instances, proctorUserFilter(4))},
        {"entities/assessment_instance_segments/count",
         R"({"filters":{"ProctorUserFilter":{"ProctorUserId":4},"ClassSectionFilter":{"ClassSectionId":2}}})",
         F(Assessment_instance_segments, proctorUserFilter(4)->classSectionFilter(2))},
    });
}

// The four builders of every set with filters, on each such set; the two
// device sets have none at all.
template <class E, class = void>
struct HasStandardFilters : std::false_type {};
// Chosen when all four decltype expressions compile for E. If one of the builders is missing or
// does not accept these arguments, substitution fails silently and the false primary template
// above applies. Nothing is called, since decltype does not evaluate its operand.
template <class E>
struct HasStandardFilters<E, std::void_t<decltype(std::declval<E&>().queryFilter(QString())),
                                         decltype(std::declval<E&>().pageFilter(0, 0)),
                                         decltype(std::declval<E&>().sortFilter(QString(), QString())),
                                         decltype(std::declval<E&>().setFilter(QString()))>> : std::true_type {};
// Checked while compiling: giving either device set the full group of four builders breaks the
// build here, not in a test run.
static_assert(!HasStandardFilters<Nuvra::Rallio_session>::value && !HasStandardFilters<Nuvra::Rallio_client>::value,
              "the device sets have no filter builders");

// Typed tests need a fixture that is a class template. E is not used inside it; the test body
// reaches the same type as TypeParam.
template <class E>
struct StandardOperations : public EntityFixture {};

// A typed test receives a single type per run, so the entity class and the word used for it in RPC
// paths are packed into one. Word must point to a named array with static storage, because a
// string literal is not allowed as a template argument.
template <class E, const char* Word>
struct Set {
    using Entity = E;
    // For SetUsers, path("get") gives "entities/users/get".
    static QString path(const char* op) { return QStringLiteral("entities/%1/%2").arg(QLatin1String(Word), op); }
};

// SET(Users, "users") defines the array kUsers and the alias SetUsers = Set<Nuvra::Users, kUsers>.
// The closing semicolon is part of the macro, which is why the uses below have none.
#define SET(E, word)                                                                                                   \
    constexpr char k##E[] = word;                                                                                      \
    using Set##E = Set<Nuvra::E, k##E>;

// A new set needs a line here and its alias in AllSets. With the line alone the code compiles, but
// the typed test does not run for that set.
SET(Users, "users")
SET(Students, "students")
SET(Student_assessments, "student_assessments")
SET(Staff_members, "staff_members")
SET(Schools, "schools")
SET(Networks, "networks")
SET(Items, "items")
SET(Item_banks, "item_banks")
SET(Rallio_session, "rallio_session")
SET(Rallio_client, "rallio_client")
SET(Classes, "classes")
SET(Class_sections, "class_sections")
SET(Assessments, "assessments")
SET(Assessment_instances, "assessment_instances")
SET(Assessment_instance_segments, "assessment_instance_segments")

using AllSets = ::testing::Types<SetUsers, SetStudents, SetStudent_assessments, SetStaff_members, SetSchools,
                                 SetNetworks, SetItems, SetItem_banks, SetRallio_session, SetRallio_client, SetClasses,
                                 SetClass_sections, SetAssessments, SetAssessment_instances,
                                 SetAssessment_instance_segments>;
// Has to stand after the fixture template and before the first TYPED_TEST that uses it.
TYPED_TEST_SUITE(StandardOperations, AllSets);

// Runs the standard operations on one entity in a fixed order, each case building on the state the
// previous answer left behind. The cases therefore cannot be reordered or removed singly without
// adjusting the ids expected after them.
TYPED_TEST(StandardOperations, PathsParametersAndSlots)
{
    using E = typename TypeParam::Entity;
    // Starts without an id, which the first get sends as 0.
    E entity;
    // The fixture is a dependent base inside a typed test, so its members are reachable only
    // through this->; the reference also shortens the lambdas below.
    EntityReceiver& r = this->receiver;
    // Unlike a Row, a case also scripts its own answer and lists the slot forms expected for it,
    // in order of delivery. op is just the last part of the path, since the set's word changes
    // with TypeParam.
    struct Case {
        std::function<QNetworkReply*()> call;
        const char* op;
        const char* parameters;
        const char* result;
        QStringList forms;
    };
    // The id follows the answers. The first get sends 0 and receives ID 42; the second sends 42
    // and accepts a one-element array. The next put carries ID and id but no IsDeleted, so that
    // field of the first answer is gone by then. Its answer moves the entity to 43, which the
    // second put and the delete send. The "Success" strings leave the id alone. Count and discover
    // send no parameters although the entity has an id by now.
    const Case cases[] = {
        {[&] { return entity.doGet(&r, "done", "failed"); }, "get", R"({"id":0})", R"({"ID":42,"IsDeleted":true})",
         {"typed", "value"}},
        {[&] { return entity.doGet(&r, "done", "failed"); }, "get", R"({"id":42})", R"([{"ID":42}])", {"typed", "value"}},
        {[&] { return entity.doPut(&r, "done", "failed"); }, "put", R"({"document":{"ID":42,"id":42}})", R"({"ID":43})",
         {"typed", "value"}},
        {[&] { return entity.setIsDeleted(true)->doPut(&r, "done", "failed"); }, "put",
         R"({"document":{"ID":43,"IsDeleted":true,"id":43}})", R"("Success")", {"typed", "value"}},
        {[&] { return entity.doDelete(&r, "done", "failed"); }, "delete", R"({"id":43})", R"("SUCCESS")",
         {"typed", "value"}},
        {[&] { return entity.doCount(&r, "done", "failed"); }, "count", "{}", "12", {"int"}},
        {[&] { return entity.doDiscover(&r, "done", "failed"); }, "discover", "{}", R"({"Fields":[]})", {"value-only"}},
    };
    // The lambdas capture entity and r by reference and run here, one per iteration, so each sees
    // the entity as the earlier answers changed it.
    for (const Case& c : cases) {
        // Clearing makes the indexes start over at 0 for each case, in contrast to runCustom,
        // which counts on from before.
        r.calls.clear();
        this->answerWith(c.result);
        QNetworkReply* reply = c.call();
        const QJsonObject body = RpcServer::document(this->server.nextRequest());
        EXPECT_EQ(body.value("method").toString(), TypeParam::path(c.op));
        EXPECT_EQ(body.value("parameters").toObject(), this->json(c.parameters)) << c.op;
        // A get, put or delete has to deliver twice, so this waits for two calls there and for one
        // with count and discover. Stopping on failure protects the at(0) and at(1) below.
        ASSERT_TRUE(this->waitForCalls(c.forms.size())) << c.op;
        EXPECT_EQ(r.forms(), c.forms) << c.op;
        // For these cases one answer arrives in two forms: first with the entity, then with the
        // reply and the bare result. Count and discover deliver once, so at(1) would be out of
        // range for them.
        if (c.forms.first() == QLatin1String("typed")) {
            // The slot must get the caller's own object, updated in place, and not a new entity
            // built from the answer.
            EXPECT_EQ(r.calls.at(0).entity, &entity) << c.op;
            EXPECT_EQ(r.calls.at(1).reply, reply) << c.op;
            // The second form carries the answer as it was sent: the array of the second get is
            // not unwrapped and "Success" remains a string. Both sides are compared as QJsonValue
            // because the results are not all objects.
            EXPECT_EQ(QJsonValue::fromVariant(r.calls.at(1).value), this->jsonValue(c.result)) << c.op;
        }
    }
    // Relies on discover being the last case: the list was cleared before it, so index 0 is its
    // delivery. A case added after it would break this check.
    EXPECT_EQ(r.calls.at(0).value, QVariant(QVariantMap{{"Fields", QVariantList()}}));
    // 43 came from the answer to the first put; the later put, delete, count and discover must not
    // have altered it.
    EXPECT_EQ(entity.getID(), 43);
}
