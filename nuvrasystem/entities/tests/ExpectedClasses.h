// Properties and reply slots of every record, value document and entity class,
// written out apart from the tables the classes are generated from, so that a
// slip in a table shows as a difference here.
#pragma once

#include "Assessment_instance_segments.h"
#include "Assessment_instances.h"
#include "AssessmentResponseBase.h"
#include "Assessments.h"
#include "Class_sections.h"
#include "Classes.h"
#include "DateTime.h"
#include "Item_banks.h"
#include "Items.h"
#include "Networks.h"
#include "Rallio_client.h"
#include "Rallio_session.h"
#include "ResourceType.h"
#include "SchoolStaffEnrollment.h"
#include "Schools.h"
#include "Staff_members.h"
#include "Student_assessments.h"
#include "Students.h"
#include "TimeSpan.h"
#include "Users.h"

#include <QMetaObject>

// One row for a record or a value document. Both kinds have the same shape: a direct child of
// QObject whose only method of its own is getDelta, so one struct and one test loop serve them
// both. The rows are filled by position, so the order of the members here has to stay in step with
// the table: swapping name and properties would still compile, as both are plain strings, and fail
// only when the tests run.
struct ExpectedClass {
    // Address of the class's static meta-object, which exists for the whole run, so the table
    // needs no instance of the class and owns nothing. This is the actual side of the comparison:
    // className, properties and methods are read from it, while the other two members hold what is
    // expected.
    const QMetaObject* meta;
    // Written with its namespace, because className reports it that way: "Nuvra::TimeSpan" and not
    // "TimeSpan". It has two uses: it is compared with the meta-object, which catches a row that
    // pairs one class with the text of another, and it labels the failures of its row, since all
    // rows run through the same lines of the test.
    const char* name;
    // "Type Key" in declaration order.
    const char* properties;
};

// One row for a set of records. Unlike the classes in ExpectedClass, a set derives from
// Nuvra::Entity and declares no properties, so there is no property text to give, and only its
// slots are listed. The six slots that all sets share are spelled out once in the test and not
// repeated in each row. Changing that family means changing the test, not this table.
struct ExpectedEntity {
    // Must belong to the set, such as Nuvra::Users, and not to its record class,
    // Nuvra::UsersRecord: the base class and the slots are checked through it. Only methods from
    // methodOffset on are compared, so whatever Nuvra::Entity declares for itself doesn't have to
    // appear in the row.
    const QMetaObject* meta;
    // The set's qualified class name, compared with className and printed with each failure of the
    // row. It has no Record suffix: "Nuvra::Items" is the set, and "Nuvra::ItemsRecord" in the
    // other table is the class of its entries.
    const char* name;
    // Reply slots after the six of every set, in declaration order.
    const char* customSlots;
};

// Each text is split at ", " and compared entry by entry, so spacing, order and letter case all
// matter. Keys are not uniform between classes: ItemsRecord has GUID and SISID, Item_banksRecord
// has Guid and SisId, and Class_sectionsRecord has ID far down its list. Copy a key from its own
// class, not from a similar row. List types are written QList<QVariant>, and the test turns them
// into moc's QVariantList. For example, the Rallio_clientRecord row gives ten entries, from
// "QString Set" to "QVariant LastModified". Being inline, the table can be included in several
// files.
inline const ExpectedClass kExpectedClasses[] = {
    {&Nuvra::UsersRecord::staticMetaObject, "Nuvra::UsersRecord",
     "QString Set, int ID, QString NameFirst, QString NameLast, QString NameMiddle, QString NameSuffix, QString Login, QString PasswordHash, QString UserTitle, QString Email, bool Active, bool Suspended, int IDAuthenticationProvider, bool IsActiveDirectory, QString SisID, QVariant PasswordExperationDate, QVariant LastLoginDate, int IDUserNetwork, QVariantMap Metadata, int IDMobileCarrier, QString UserMobile, int PreferenceVersion, QString MediaPath, QString AccessToken, QString UserAccountGUID, QVariant Network, QVariant Activation, bool IsPassWordExpired, QVariantMap UserMetadata, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::TimeSpan::staticMetaObject, "Nuvra::TimeSpan",
     "int Ticks, int Days, int Hours, int Milliseconds, int Minutes, int Seconds, double TotalDays, double TotalHours, double TotalMilliseconds, double TotalMinutes, double TotalSeconds"},
    {&Nuvra::SchoolStaffEnrollment::staticMetaObject, "Nuvra::SchoolStaffEnrollment",
     "int ID, int SchoolId, int StaffId, int SchoolYearId, QVariant EnrollmentCode, bool IsInstructor, bool IsActive"},
    {&Nuvra::ResourceType::staticMetaObject, "Nuvra::ResourceType",
     "int ID, QString Name, QString ShortDescription, QString LongDescription, int IDResourceCategory, bool ORMModified"},
    {&Nuvra::StudentsRecord::staticMetaObject, "Nuvra::StudentsRecord",
     "QString Set, int ID, QString Type, QString NameFirst, QString NameMiddle, QString NameLast, QString NameSuffix, QString SocialSecurity, int Birthdate, QString Email, QString CountryOfBirth, QString StateOfBirth, QString PlaceOfBirth, QString GUID, QString SISID, QString DistrictSISID, QString StateSISID, QString Name, QString SortableName, QString FullName, QList<QVariant> Addresses, QList<QVariant> Parents, QList<QVariant> PhoneNumbers, QVariant Enrollment, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::Student_assessmentsRecord::staticMetaObject, "Nuvra::Student_assessmentsRecord",
     "QString Set, int ID, int IdStudent, int IdSegment, double TotalScore, QVariant AssessmentDate, QVariant ScanDate, QVariant StartTime, QVariant EndTime, bool Taken, bool Scored, bool Scanned, int TimesTaken, QString ProctorStatus, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::Staff_membersRecord::staticMetaObject, "Nuvra::Staff_membersRecord",
     "QString Set, int ID, QString Type, QString NameFirst, QString NameMiddle, QString NameLast, QString Email, int PrimaryStaffRole, QString GUID, QString SISID, QList<QVariant> Addresses, QList<QVariant> PhoneNumbers, QString Name, QString FullName, QList<QVariant> StaffEnrollments, QList<QVariant> Classes, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::SchoolsRecord::staticMetaObject, "Nuvra::SchoolsRecord",
     "QString Set, int ID, int SchoolDistrictId, QString SchoolName, QString SchoolCategory, QString SchoolPhone, QString FKIDNCES, QString FKIDFederal, QString FKIDState, QString FKIDDistrict, QString ShortName, bool Visible, QString GUID, QString SISID, QVariant District, QList<QVariant> Addresses, QList<QVariant> SchoolYears, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::NetworksRecord::staticMetaObject, "Nuvra::NetworksRecord",
     "QVariantMap Metadata, QString Set, int ID, QString Name, QString Description, bool CustomPermissions, bool HasComments, QString Hash, bool HasResources, int IDMetadataDefinition, int IDNetworkCategory, int IDNetworkParent, int IDNetworkType, int IDUserAccountCreator, int IDVisibility, QVariant LastActivityTime, int PermissionVersion, bool LoggedInUserIsMember, QString LoggedInUserRole, bool LoggedInUserFavorite, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::ItemsRecord::staticMetaObject, "Nuvra::ItemsRecord",
     "QString Set, int ID, int ItemBankId, QString AnswerType, int RubricId, int IDExtendedResponseLayout, int PassageId, QString Title, QString ShortTitle, QString Question, int GradeLevelId, int SubjectId, int DifficultyId, double Points, bool Locked, int RevisionMinor, int RevisionMajor, int Revision, QString Hash, int ResourceCount, int GriddedResponseLeftDigits, int GriddedResponseRightDigits, QString LikertResponseType, QString GUID, QString SISID, QList<QVariant> Tags, QList<QVariant> Answers, QList<QVariant> Standards, QList<QVariant> Taxonomy, QVariant Bank, QVariant Passage, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::Item_banksRecord::staticMetaObject, "Nuvra::Item_banksRecord",
     "QString Set, int ID, QString Title, bool ReadOnly, bool Locked, int SpecificationWikiId, QString Guid, QString SisId, QString Hash, QString Vendor, int CreatorUserAccountId, QList<QVariant> Items, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::DateTime::staticMetaObject, "Nuvra::DateTime",
     "QVariant Date, int Day, QString DayOfWeek, int DayOfYear, int Hour, QString Kind, int Millisecond, int Minute, int Month, int Second, int Ticks, QVariant TimeOfDay, int Year"},
    {&Nuvra::AssessmentResponseBase::staticMetaObject, "Nuvra::AssessmentResponseBase",
     "int QuestionID, int SecondsTaken, int TimeStartOffset, QVariant LastModified, double PointsEarned"},
    {&Nuvra::Rallio_sessionRecord::staticMetaObject, "Nuvra::Rallio_sessionRecord",
     "QString Set, int ID, int StudentDeviceID, int LastQuestionNumber, QVariant SessionParameters, QString SequenceTag, QList<QVariant> Questions, QList<QVariant> Responses, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::Rallio_clientRecord::staticMetaObject, "Nuvra::Rallio_clientRecord",
     "QString Set, int ID, int AssociatedHubID, QString Name, QString Product, double Version, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::ClassesRecord::staticMetaObject, "Nuvra::ClassesRecord",
     "QString Set, int ID, int IdSchool, QString Title, QString ShortDescription, QString LongDescription, int IdSubject, QString SisIdClassBase, QString IdNces, QString IdFederal, QString IdState, QString IdDistrict, double GradeWeight, QString ClassCode, QString GUID, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::Class_sectionsRecord::staticMetaObject, "Nuvra::Class_sectionsRecord",
     "QString Set, QList<QVariant> StudentEnrollments, QList<QVariant> StaffEnrollments, QVariant Term, QVariant Period, QList<QVariant> Syllabus, QVariant Gradebook, QList<QVariant> Teachers, int RoomID, QVariant Room, int IdAdvancedSyllabus, int IdRemedialSyllabus, int IdSyllabus, int IdSchoolPeriod, int IdTerm, int IdSchoolYear, int IdStaffMember, int IdClass, QString Name, int Capacity, QString IdNces, QString IdFederal, QString IdState, QString IdDistrict, double GradeWeight, int ID, QString GUID, QString SISID, QString ShortDescription, bool IsHomeRoom, bool IsVisible, QString SectionCode, QString SectionType, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::AssessmentsRecord::staticMetaObject, "Nuvra::AssessmentsRecord",
     "QString Set, int ID, QString Title, QString ShortTitle, QString Type, int SubjectId, bool Locked, int Revision, QString Hash, double TotalScore, int DifficultyId, int CreatorUserAccountId, int PerformanceBandSetId, int PerformanceBandSetItemId, QString SubType, QString Guid, QString SisId, QString Description, int GradeLevelId, int AssessmentArchtypeId, QList<QVariant> Sections, QList<QVariant> Standards, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::Assessment_instancesRecord::staticMetaObject, "Nuvra::Assessment_instancesRecord",
     "QString Set, int ID, QString Guid, QString SisId, QString Name, bool EnableProctoring, int NumberAllowedRetake, bool AllowQuestionNavigation, QString CompletionAction, QString ResumeAction, bool ShowCorrectAnswer, bool ShowIfCorrect, bool ShowTotalScore, QString DefaultDateAction, QVariant DefaultStartDate, QVariant DefaultEndDate, int DefaultSegmentDuration, QString ShortName, QString Hash, int AssessmentBlueprintId, int GradeLevelId, int SchoolYearArchetypeId, int CreatorUserAccountId, int Sequence, int InstanceTypeId, int RosterId, int PerformanceBandSetId, bool Locked, int Revision, bool SyncPermissions, QList<QVariant> Segments, QVariant Blueprint, QVariant Roster, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
    {&Nuvra::Assessment_instance_segmentsRecord::staticMetaObject, "Nuvra::Assessment_instance_segmentsRecord",
     "QString Set, int ID, QString Name, QVariant StartDate, QVariant EndDate, QVariant LastSyncDate, QString SegmentProctoringStatus, QString Description, QString Disposition, QString Guid, QString SisId, int AssessmentInstanceId, bool AutoSync, QList<QVariant> Proctors, QVariant Instance, bool HasMetadata, bool IsDeleted, QVariant CreationTime, QVariant LastModified"},
};

// Slot names are separated by exactly one space and written without arguments; the test appends
// "(QNetworkReply*,QVariantMap)" to each. The digit is part of the name, so onUnlock0 and
// onUnlock1 are two slots and need two entries. Sets without custom operations have an empty
// string, not a null pointer, because the test reads the first character. For Staff_members the
// full expected list is the six family slots followed by onEnrollInSchool0. The loop visits only
// the rows present here, so a new set is checked only once it has a row.
inline const ExpectedEntity kExpectedEntities[] = {
    {&Nuvra::Users::staticMetaObject, "Nuvra::Users", "onUndelete0 onResendActivationCode0 onGenerateActivationCode0 onActivateUser0 onGetSisMember0 onGetSecurityGroupMemberships0 onAddToSecurityGroup0 onAddToSecurityGroup1 onRemoveFromSecurityGroup0 onRemoveFromSecurityGroup1 onRemoveFromSecurityGroup2 onRemoveFromSecurityGroup3 onAddFriendRequest0 onAddFriend0 onRemoveFriend0 onAreFriends0 onSetPassword0 onResetUserPasswordWithExpire0 onSetMetadataValue0 onRemoveMetadataValue0 onSetProfilePicture0"},
    {&Nuvra::Students::staticMetaObject, "Nuvra::Students", ""},
    {&Nuvra::Student_assessments::staticMetaObject, "Nuvra::Student_assessments", ""},
    {&Nuvra::Staff_members::staticMetaObject, "Nuvra::Staff_members", "onEnrollInSchool0"},
    {&Nuvra::Schools::staticMetaObject, "Nuvra::Schools", "onCreateNetwork0 onAddAddress0"},
    {&Nuvra::Networks::staticMetaObject, "Nuvra::Networks", "onAddUser0 onRemoveUser0 onEnrollAdmin0 onEnrollMember0 onGetMembers0 onIsMember0 onIAmMember0 onSetProfilePicture0 onJoinNetwork0 onLeaveNetwork0 onGetSingletonNetworkID0 onAddFavorite0 onRemoveFavorite0"},
    {&Nuvra::Items::staticMetaObject, "Nuvra::Items", "onCopyTo0 onGetMediaURI0 onGetMediaResources0 onCreateMedia0 onCreateMedia1 onLock0 onUnlock0 onUnlock1 onEnforceAnswerTypeConstraints0 onBuildDefaultAnswers0"},
    {&Nuvra::Item_banks::staticMetaObject, "Nuvra::Item_banks", "onItemCount0"},
    {&Nuvra::Rallio_session::staticMetaObject, "Nuvra::Rallio_session", "onGetSessionParameters0 onGetQuestion0 onGetQuestionBatch0 onSaveResponse0"},
    {&Nuvra::Rallio_client::staticMetaObject, "Nuvra::Rallio_client", "onRecoverState0 onGetServerID0 onGenerateSerialNumber0 onSetVersionInfo0 onCheckForRegistration0 onCheckIfHubOnline0 onRegister0 onReassociate0 onGetAssociatedHubs0 onDeviceShutdown0 onSetDeviceName0"},
    {&Nuvra::Classes::staticMetaObject, "Nuvra::Classes", ""},
    {&Nuvra::Class_sections::staticMetaObject, "Nuvra::Class_sections", ""},
    {&Nuvra::Assessments::staticMetaObject, "Nuvra::Assessments", "onGetAssessmentInstances0 onLock0 onUnlock0 onUnlock1 onReordinalQuestionsAndRecalcTotalScores0"},
    {&Nuvra::Assessment_instances::staticMetaObject, "Nuvra::Assessment_instances", "onAddSegment0 onDeleteSegment0 onRecalculateScores0 onGenerateSegmentsFromRoster0 onIsProctor0 onCountRosteredStudents0 onCountSegmentedStudents0 onCheckIfCanSync0 onLock0 onUnlock0 onUnlock1 onUpdatePerm0 onUpdatePerm1 onUpdatePerm2 onUpdatePerm3 onUpdatePerm4 onUpdatePermByClassMembershipEnrollment0"},
    {&Nuvra::Assessment_instance_segments::staticMetaObject, "Nuvra::Assessment_instance_segments", "onCheckIfCanSync0 onSynchronizeMembers0 onEnroll0 onDeEnroll0"},
};
