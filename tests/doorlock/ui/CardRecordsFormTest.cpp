// The card records dialog on both back ends: what it shows when it opens,
// its filters, and the export of what it shows.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QTableWidget>

#include "doorlock/CardJournalUnit.h"
#include "doorlock/CardJournalWriterUnit.h"
#include "doorlock/ui/CardRecordsFormUnit.h"
#include "platform/db/DbSession.h"
#include "support/FormTestSupport.h"
#include "support/PostgresServer.h"
#include "support/RoadTestSupport.h"

using namespace formtest;
using platform::EncodeDateTime;
using platform::TDateTime;
using platform::ui::TMsgIcon;

namespace {

enum class TBackend { File, Server };

using Times = std::vector<std::string>;

TCardJournalEntry Row(TDateTime time, const char* operation, const char* room, const char* result,
                      const char* guest = "", const char* reason = "") {
    TCardJournalEntry entry;
    entry.OperationTime = time;
    entry.Workstation = "Desk A";
    entry.Encoder = "1";
    entry.Interface = "XML";
    entry.Peer = "192.0.2.7:40001";
    entry.Operation = operation;
    entry.RoomNo = room;
    entry.GuestName = guest;
    entry.ResultCode = result;
    entry.Reason = reason;
    if (*room != '\0') {
        entry.CardStart = time;
        entry.CardEnd = EncodeDateTime(2016, 3, 25, 12, 0, 0);
    }
    return entry;
}

// Newest first as the dialog shows them, one a day or hour apart; the
// first of January lies outside the month the dialog opens with.
const std::vector<TCardJournalEntry> Journal = {
    Row(EncodeDateTime(2016, 3, 23, 21, 0, 0), "New", "000101", "200", "张三"),
    Row(EncodeDateTime(2016, 3, 23, 20, 0, 0), "Read", "", "200"),
    Row(EncodeDateTime(2016, 3, 22, 10, 0, 0), "Copy", "000101", "500", "张三", "卡片不在发卡器上"),
    Row(EncodeDateTime(2016, 3, 21, 8, 0, 0), "New", "000202", "200", "=HYPERLINK(\"http://x\",\"y\")"),
    Row(EncodeDateTime(2016, 3, 10, 9, 0, 0), "Erase", "", "500", "", "没有卡"),
    Row(EncodeDateTime(2016, 1, 1, 12, 0, 0), "New", "000202", "200", "李四"),
};

class CardRecordsFormTest : public TProgramFixture, public ::testing::WithParamInterface<TBackend> {
protected:
    void SetUp() override {
        TProgramFixture::SetUp();
        LoadSettings();
        SetNow(EncodeDateTime(2016, 3, 23, 22, 0, 0));
        std::string uri;
        if (GetParam() == TBackend::Server) {
            uri = testsupport::SharedPostgres().CreateDatabase();
            roadtest::CreateClientDb(uri);
        } else {
            roadtest::CreateClientDb(ProgramDir() + "Client.mdb");
        }
        store = std::make_unique<TDoorlockRecordManager>(ProgramDir(), uri, "Desk A");
        platform::TDbSession session(store->ConnectionString, 5000);
        // Stored oldest first, so that the order shown is the dialog's own.
        for (auto row = Journal.rbegin(); row != Journal.rend(); ++row) {
            session.Run([&](soci::session& sql) { InsertCardJournalEntry(sql, session.Kind(), *row); });
        }
    }

    static Times Shown(TCardRecordsForm& form) {
        auto* grid = Find<QTableWidget>(&form, "RecordsGrid");
        Times times;
        for (int r = 0; r < grid->rowCount(); ++r) {
            times.push_back(grid->item(r, 0)->text().toStdString());
        }
        return times;
    }

    static std::string Count(TCardRecordsForm& form) {
        return Find<QLabel>(&form, "CountLbl")->text().toStdString();
    }

    static void Choose(TCardRecordsForm& form, const char* combo, const char* text) {
        auto* box = Find<QComboBox>(&form, combo);
        const int index = box->findText(QString::fromUtf8(text));
        ASSERT_GE(index, 0) << text;
        box->setCurrentIndex(index);
    }

    std::unique_ptr<TDoorlockRecordManager> store;
};

TEST_P(CardRecordsFormTest, OpensWithTheLastMonthNewestFirst) {
    TMessageRecorder boxes;
    TCardRecordsForm form(store.get());
    EXPECT_EQ(form.windowTitle().toStdString(), "卡片记录");
    EXPECT_EQ(Find<QDateEdit>(&form, "FromDateEdt")->date(), QDate(2016, 2, 22));
    EXPECT_EQ(Find<QDateEdit>(&form, "ToDateEdt")->date(), QDate(2016, 3, 23));
    EXPECT_EQ(Shown(form), (Times{"2016-03-23 21:00:00", "2016-03-23 20:00:00", "2016-03-22 10:00:00",
                                  "2016-03-21 08:00:00", "2016-03-10 09:00:00"}));
    EXPECT_EQ(Count(form), "共 5 条记录");
    // A row as the desk reads it.
    auto* grid = Find<QTableWidget>(&form, "RecordsGrid");
    Times copy;
    for (int c = 0; c < grid->columnCount(); ++c) {
        copy.push_back(grid->item(2, c)->text().toStdString());
    }
    EXPECT_EQ(copy,
              (Times{"2016-03-22 10:00:00", "Desk A", "1", "XML", "192.0.2.7:40001", "复制卡", "000101", "",
                     "2016-03-22 10:00:00", "2016-03-25 12:00:00", "张三", "失败", "卡片不在发卡器上"}));
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_P(CardRecordsFormTest, FiltersByRoomDaysOperationAndResult) {
    const struct {
        const char* name;
        const char* room;
        QDate from, to;
        const char* operation;
        const char* result;
        Times shown;
    } cases[] = {
        {"Room",
         "000101",
         {2016, 2, 22},
         {2016, 3, 23},
         "全部",
         "全部",
         {"2016-03-23 21:00:00", "2016-03-22 10:00:00"}},
        {"RoomWithBlanks",
         " 000202 ",
         {2016, 1, 1},
         {2016, 3, 23},
         "全部",
         "全部",
         {"2016-03-21 08:00:00", "2016-01-01 12:00:00"}},
        {"Copies", "", {2016, 2, 22}, {2016, 3, 23}, "复制卡", "全部", {"2016-03-22 10:00:00"}},
        {"Failures",
         "",
         {2016, 2, 22},
         {2016, 3, 23},
         "全部",
         "失败",
         {"2016-03-22 10:00:00", "2016-03-10 09:00:00"}},
        {"SuccessfulNewCards",
         "",
         {2016, 1, 1},
         {2016, 3, 23},
         "新卡",
         "成功",
         {"2016-03-23 21:00:00", "2016-03-21 08:00:00", "2016-01-01 12:00:00"}},
        {"OneDayWholly",
         "",
         {2016, 3, 23},
         {2016, 3, 23},
         "全部",
         "全部",
         {"2016-03-23 21:00:00", "2016-03-23 20:00:00"}},
        {"January", "", {2016, 1, 1}, {2016, 1, 31}, "全部", "全部", {"2016-01-01 12:00:00"}},
        {"Nothing", "000101", {2016, 2, 22}, {2016, 3, 23}, "读卡", "全部", {}},
    };
    TMessageRecorder boxes;
    TCardRecordsForm form(store.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetText(&form, "RoomTxt", c.room);
        Find<QDateEdit>(&form, "FromDateEdt")->setDate(c.from);
        Find<QDateEdit>(&form, "ToDateEdt")->setDate(c.to);
        Choose(form, "OperationCmb", c.operation);
        Choose(form, "ResultCmb", c.result);
        Click(&form, "SearchBtn");
        EXPECT_EQ(Shown(form), c.shown);
        EXPECT_EQ(Count(form), "共 " + std::to_string(c.shown.size()) + " 条记录");
    }
    EXPECT_TRUE(boxes.messages.empty());
}

// A read journaled a moment ago is on its way to the store; a search shows it.
TEST_P(CardRecordsFormTest, SearchShowsTheReadsOfTheLastMoment) {
    TCardJournalWriter journal(store->ConnectionString, 5000, 365, TLogSink());
    store->StartJournal(journal);
    TCardRecordsForm form(store.get());
    store->AddJournalEntryLater(Row(EncodeDateTime(2016, 3, 23, 21, 30, 0), "Read", "", "200"));
    Click(&form, "SearchBtn");
    ASSERT_FALSE(Shown(form).empty());
    EXPECT_EQ(Shown(form).front(), "2016-03-23 21:30:00");
    EXPECT_EQ(Count(form), "共 6 条记录");
}

TEST_P(CardRecordsFormTest, ExportsWhatIsShownForSpreadsheets) {
    TMessageRecorder boxes;
    TCardRecordsForm form(store.get());
    SetText(&form, "RoomTxt", "000202");
    Click(&form, "SearchBtn");
    const std::string path = dir.File("room 202.csv");
    TModalDriver dialogs({[&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        files->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(files)->accept(); // the dialog's own accept, as its Save button
    }});
    Click(&form, "ExportBtn");
    EXPECT_EQ(dialogs.Seen(), std::vector<std::string>{"ExportDialog"});
    EXPECT_EQ(boxes.messages, (Boxes{{"已导出 1 条记录到 " + path, "提示", TMsgIcon::Information,
                                      platform::ui::TMsgButtons::Ok}}));
    // UTF-8 with its mark, the titles as shown, and the guest's formula as
    // the text it is.
    EXPECT_EQ(GetFile(path),
              "\xEF\xBB\xBF"
              "时间,工作站,发卡器,接口,来源地址,操作,房号,卡号,开始时间,结束时间,客人姓名,结果,原因\r\n"
              "2016-03-21 08:00:00,Desk A,1,XML,192.0.2.7:40001,新卡,000202,,2016-03-21 08:00:00,"
              "2016-03-25 12:00:00,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",成功,\r\n");
}

TEST_P(CardRecordsFormTest, ExportThatCannotBeWrittenLeavesNoFile) {
    TCardRecordsForm form(store.get());
    const std::string path = dir.File("missing/records.csv");
    EXPECT_THROW(form.ExportTo(QString::fromStdString(path)), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

// A store that does not answer is said; the dialog opens empty.
TEST_P(CardRecordsFormTest, StoreWithoutItsJournalIsSaid) {
    {
        platform::TDbSession session(store->ConnectionString, 5000);
        session.Run([](soci::session& sql) { sql << "drop table T_CardJournal"; });
    }
    TMessageRecorder boxes;
    TCardRecordsForm form(store.get());
    EXPECT_TRUE(Shown(form).empty());
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_NE(QString::fromStdString(boxes.messages[0].Text).toLower().indexOf("t_cardjournal"), -1)
        << boxes.messages[0].Text;
}

INSTANTIATE_TEST_SUITE_P(Backends, CardRecordsFormTest, ::testing::Values(TBackend::File, TBackend::Server),
                         [](const auto& info) { return info.param == TBackend::File ? "File" : "Server"; });

} // namespace
