// The FIAS record codec and the room numbers of key records, case by case.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/FiasKeyHandlerUnit.h"
#include "server/FiasRecordUnit.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(FiasRecord, ReadsTheTypeAndTheFieldsInOrder) {
    const struct {
        const char* what;
        std::string text;
        std::string type;
        Fields fields;
    } cases[] = {
        {"a key request as PMS documents show it",
         "KR|K#1|KC1|KTN|RN206|WS1|DA201214|DT12:00|G#16400|GN|GA201215|GD201216|TI131253|KO|",
         "KR",
         {{"K#", "1"},
          {"KC", "1"},
          {"KT", "N"},
          {"RN", "206"},
          {"WS", "1"},
          {"DA", "201214"},
          {"DT", "12:00"},
          {"G#", "16400"},
          {"GN", ""},
          {"GA", "201215"},
          {"GD", "201216"},
          {"TI", "131253"},
          {"KO", ""}}},
        {"track fields", "KA|ASOK|$230431712|$3|", "KA", {{"AS", "OK"}, {"$2", "30431712"}, {"$3", ""}}},
        {"a type alone", "LS", "LS", {}},
        {"a type and its bar", "LA|", "LA", {}},
        {"the last field without its bar",
         "LE|DA201214|TI121026",
         "LE",
         {{"DA", "201214"}, {"TI", "121026"}}},
        {"empty fields passed over", "KD||KC1||", "KD", {{"KC", "1"}}},
        {"a value keeps its blanks, bytes and a field id inside it",
         "KR|GN Anna  Müller |RNRN1|",
         "KR",
         {{"GN", " Anna  Müller "}, {"RN", "RN1"}}},
        {"the same id twice, in order", "KA|$21|$22|", "KA", {{"$2", "1"}, {"$2", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TFiasRecord record = ParseFiasRecord(c.text);
        EXPECT_EQ(record.Type, c.type);
        EXPECT_EQ(record.Fields, c.fields);
    }
}

TEST(FiasRecord, ARecordThatCannotBeReadSaysWhyAndKeepsWhatWasRead) {
    const struct {
        std::string text;
        const char* why;
        std::string type; // of what was read
        Fields fields;
    } cases[] = {
        {"", "FIAS record '' has no record type", "", {}},
        {"K", "FIAS record 'K' has no record type", "", {}},
        {"kr|K#1|", "FIAS record 'kr|K#1|' has no record type", "", {}},
        {"\x01R|", "FIAS record '\\x01R|' has no record type", "", {}},
        {"KRK#1|", "FIAS record 'KRK#1|' has no '|' after its record type", "KR", {}},
        {"KR|K#1|X|RN206|", "FIAS record KR has a field 'X' without a field id", "KR", {{"K#", "1"}}},
        {"KD|KC1|\n", "FIAS record KD has a field '\\n' without a field id", "KD", {{"KC", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseFiasRecord(c.text);
            ADD_FAILURE() << "read";
        } catch (const EFiasRecordError& e) {
            EXPECT_EQ(std::string(e.what()), c.why);
            EXPECT_EQ(e.Partial.Type, c.type);
            EXPECT_EQ(e.Partial.Fields, c.fields);
        }
    }
}

TEST(FiasRecord, WritesEachFieldEndedByABarAndNeverAFramingByteInAValue) {
    const struct {
        TFiasRecord record;
        std::string text;
    } cases[] = {
        {{"KA", {{"AS", "OK"}, {"CT", "OK"}, {"KC", "1"}, {"$2", "201603232200000101"}}},
         "KA|ASOK|CTOK|KC1|$2201603232200000101|"},
        {{"LA", {}}, "LA|"},
        {{"KA", {{"CT", ""}}}, "KA|CT|"},
        {{"KA",
          {{"CT", "a|b\x02"
                  "c\x03"
                  "d"}}},
         "KA|CTa b c d|"},
        {{"KA", {{"CT", "发卡器上没有卡"}}}, "KA|CT发卡器上没有卡|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FiasRecordText(c.record), c.text);
        EXPECT_EQ(FiasRecordBytes(c.record), "\x02" + c.text + "\x03");
        const TFiasRecord back = ParseFiasRecord(FiasRecordText(c.record));
        EXPECT_EQ(back.Type, c.record.Type);
        EXPECT_EQ(back.Fields.size(), c.record.Fields.size());
    }
}

TEST(FiasRecord, AFieldIsFoundByItsIdTheFirstTime) {
    const TFiasRecord record = ParseFiasRecord("KR|RN206|GN|RN207|");
    EXPECT_EQ(record.Field("RN"), std::optional<std::string>("206"));
    EXPECT_EQ(record.Field("GN"), std::optional<std::string>(""));
    EXPECT_EQ(record.Field("WS"), std::nullopt);
    EXPECT_EQ(record.Field("rn"), std::nullopt);
}

TEST(FiasRecord, AReadUpToETXHoldsTheRecordAfterItsLastSTX) {
    const struct {
        const char* what;
        std::string bytes;
        std::string skipped;
        std::optional<std::string> record;
    } cases[] = {
        {"a record", "\x02LS|DA201214|", "", "LS|DA201214|"},
        {"noise before it", "\r\nnoise\x02LS|", "\r\nnoise", "LS|"},
        {"a record cut off by the next", "\x02KR|K#1|KC\x02LS|", "\x02KR|K#1|KC", "LS|"},
        {"an empty record", "\x02", "", ""},
        {"noise alone", "noise", "noise", std::nullopt},
        {"nothing", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TFiasFrame frame = SplitFiasFrame(c.bytes);
        EXPECT_EQ(frame.Skipped, c.skipped);
        EXPECT_EQ(frame.Record, c.record);
    }
}

TEST(FiasRoom, ARoomNumberGoesThroughTheMapElseTheDefaultRule) {
    const std::vector<std::pair<std::string, std::string>> rooms = {
        {"101", "01,05,09"},           // not what the rule would give
        {"Suite A", " 02 , 10 , 01 "}, // blanks around the codes
        {"300", "3,0,0"},              // codes of one digit
        {"301", "00,03"},              // two codes
        {"302", "00,03,02,01"},        // four codes
        {"303", "00,0x,03"},           // not digits
        {"304", ""},
    };
    const struct {
        const char* number;
        std::optional<TFiasRoom> room;
        const char* why;
    } cases[] = {
        {"101", TFiasRoom{"01", "05", "09"}, ""},
        {"suite a", TFiasRoom{"02", "10", "01"}, ""},
        {" 206 ", TFiasRoom{"00", "02", "06"}, ""},
        {"1207", TFiasRoom{"00", "12", "07"}, ""},
        {"0305", TFiasRoom{"00", "03", "05"}, ""},
        {"300", std::nullopt, "The [FiasRooms] entry of room '300' is not Building,Floor,Room"},
        {"301", std::nullopt, "The [FiasRooms] entry of room '301' is not Building,Floor,Room"},
        {"302", std::nullopt, "The [FiasRooms] entry of room '302' is not Building,Floor,Room"},
        {"303", std::nullopt, "The [FiasRooms] entry of room '303' is not Building,Floor,Room"},
        {"304", std::nullopt, "The [FiasRooms] entry of room '304' is not Building,Floor,Room"},
        {"12A", std::nullopt,
         "Room '12A' is not in [FiasRooms] and not a floor and a room of three or four digits"},
        {"12", std::nullopt,
         "Room '12' is not in [FiasRooms] and not a floor and a room of three or four digits"},
        {"12345", std::nullopt,
         "Room '12345' is not in [FiasRooms] and not a floor and a room of three or four digits"},
        {"-206", std::nullopt,
         "Room '-206' is not in [FiasRooms] and not a floor and a room of three or four digits"},
        {"", std::nullopt,
         "Room '' is not in [FiasRooms] and not a floor and a room of three or four digits"},
        {"20\n6", std::nullopt,
         "Room '20\\n6' is not in [FiasRooms] and not a floor and a room of three or four digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        if (c.room) {
            EXPECT_EQ(FiasRoom(c.number, rooms), *c.room);
            continue;
        }
        try {
            FiasRoom(c.number, rooms);
            ADD_FAILURE() << "a room";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.why);
        }
    }
}

} // namespace
