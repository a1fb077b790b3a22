// Unit tests of what every kind of store shares: the notes a run keeps of
// its commands and their changes, which the history and the writes are made
// from (a store of the test's own records what it is given to write); the
// history's times and lines; and how a store's name is shown.
#include "datastructure.hh"
#include "store/change_kind.hh"
#include "store/clerk_name.hh"
#include "store/history_lines.hh"
#include "store/store.hh"
#include "store/store_name.hh"
#include "tests/captured_output.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// What one write held, in a form a test compares at a glance: "echo: kind"
// for the command, then "id before>after" for each of its net changes.
using Written = std::vector<std::string>;

class RecordingStore final : public Store {
public:
    explicit RecordingStore(Datastructure& table) : Store(table, {})
    {
        watchTable();
    }

    std::vector<Written> writes;
    std::vector<ChangeKind> kinds;  // of each command written
    std::vector<Access> locks;  // what each transaction was opened for

private:
    bool lock(Access access) override
    {
        locks.push_back(access);
        return true;
    }
    bool catchUp() override { return true; }
    bool commit() override { return true; }
    void rollback() override {}
    bool readHistory(const HistoryRequest&,
                     std::vector<HistoryEntry>&) override
    {
        return true;
    }

    bool write(const CommandNotes& notes,
               const std::vector<StockChange>& changes) override
    {
        const char* kind =
            notes.kind == CommandNotes::Kind::Products  ? "products"
            : notes.kind == CommandNotes::Kind::Emptied ? "emptied"
                                                        : "many";
        Written written{notes.echo + ": " + kind};
        for (const StockChange& change : changes) {
            written.push_back(change.id + ' ' + std::to_string(change.before) +
                              '>' + std::to_string(change.after));
        }
        writes.push_back(written);
        kinds.push_back(notes.what);
        return true;
    }
};

class StoreNotesTest : public ::testing::Test {
protected:
    std::unique_ptr<Datastructure> owned = std::make_unique<Datastructure>();
    Datastructure& table = *owned;
    CapturedOutput output;
    RecordingStore store{table};

    /// A command as the console runs one: in a transaction, told first.
    template <typename Change>
    void command(const std::string& echo, Change change,
                 Store::Access access = Store::Access::Changes,
                 ChangeKind what = ChangeKind::Other)
    {
        ASSERT_TRUE(store.begin(access));
        store.commandRuns(echo, what);
        change();
    }
};

TEST_F(StoreNotesTest, EachCommandThatChangedTheStockIsWrittenWithItsNetChanges)
{
    command("A b s 5 n", [&] { table.add("b", "s", 5, "n"); });
    command(
        "F b", [&] { table.find("b"); }, Store::Access::Reads);
    command("D b 2", [&] { table.substract("b", 2); });
    // One command's changes net out, product by product, in the order of
    // the ids; a product it left as it was is left out.
    command("R f", [&] {
        table.add("c", "s", 1, "n");
        table.add("b", "s", 4, "n");
        table.add("a", "s", 2, "n");
        table.add("b", "s", 1, "n");
        table.substract("c", 1);
    });
    command("D b 9", [&] { table.substract("b", 9); });  // refused
    command("D b 8", [&] { table.substract("b", 8); });
    ASSERT_TRUE(store.end());
    EXPECT_EQ(store.writes,
              (std::vector<Written>{{"A b s 5 n: products", "b 0>5"},
                                    {"D b 2: products", "b 5>3"},
                                    {"R f: products", "a 0>2", "b 3>8"},
                                    {"D b 8: products", "b 8>0"}}));
    // Nothing noted since: the next end writes nothing.
    ASSERT_TRUE(store.end());
    EXPECT_EQ(store.writes.size(), 4u);
}

TEST_F(StoreNotesTest, EachCommandIsWrittenWithTheKindOfChangeItMakes)
{
    const auto changes = Store::Access::Changes;
    command("A a s 5 n", [&] { table.add("a", "s", 5, "n"); }, changes,
            ChangeKind::Delivery);
    command("D a 2", [&] { table.substract("a", 2); }, changes,
            ChangeKind::Withdrawal);
    command("E", [&] { table.empty(); }, changes, ChangeKind::Empty);
    command("R f", [&] { table.add("b", "s", 1, "n"); }, changes,
            ChangeKind::Load);
    ASSERT_TRUE(store.end());
    EXPECT_EQ(store.kinds,
              (std::vector<ChangeKind>{ChangeKind::Delivery,
                                       ChangeKind::Withdrawal,
                                       ChangeKind::Empty, ChangeKind::Load}));
}

TEST(ChangeKindTest, EachKindIsKeptAsAWordThatReadsBackAsIt)
{
    for (const ChangeKind kind :
         {ChangeKind::Delivery, ChangeKind::Withdrawal, ChangeKind::Load,
          ChangeKind::Generate, ChangeKind::Empty, ChangeKind::Count,
          ChangeKind::Other}) {
        EXPECT_EQ(kindOfWord(kindWord(kind)), kind) << kindWord(kind);
    }
    // A word that some later version keeps is another program's to this one.
    EXPECT_EQ(kindOfWord("recount"), ChangeKind::Other);
    EXPECT_EQ(kindWord(ChangeKind::Count), "count");
    // The steps of older stores keep the words they had.
    EXPECT_EQ(kindWordsSql(KindsSince::First).find("'count'"), std::string::npos);
    EXPECT_NE(kindWordsSql().find("'count'"), std::string::npos);
    EXPECT_EQ(kindOfWord(""), ChangeKind::Other);
    EXPECT_EQ(kindWord(ChangeKind::Withdrawal), "withdrawal");
}

TEST_F(StoreNotesTest, EmptyingOrVeryManyChangesAreWrittenAsAWhole)
{
    command("A a s 1 n", [&] { table.add("a", "s", 1, "n"); });
    command("E", [&] { table.empty(); });
    // More than the history lists, and more than half the stock.
    command("G many", [&] {
        for (std::size_t i = 0; i <= MOST_ENTRIES; ++i) {
            table.add("g" + std::to_string(i), "s", 1, "n");
        }
    });
    ASSERT_TRUE(store.end());
    EXPECT_EQ(store.writes,
              (std::vector<Written>{{"A a s 1 n: products", "a 0>1"},
                                    {"E: emptied"},
                                    {"G many: many"}}));
}

TEST_F(StoreNotesTest, ACommandThatNeedsMoreThanTheOpenTransactionStartsItsOwn)
{
    // Reads share a transaction; a change needs the lock, and gets a
    // transaction of its own, which the reads after it share.
    command(
        "H", [] {}, Store::Access::History);
    command(
        "F a", [] {}, Store::Access::Reads);
    command(
        "C", [] {}, Store::Access::Reads);
    command("A a s 1 n", [&] { table.add("a", "s", 1, "n"); });
    command(
        "F a", [] {}, Store::Access::Reads);
    ASSERT_TRUE(store.end());
    EXPECT_EQ(store.locks, (std::vector<Store::Access>{
                               Store::Access::History, Store::Access::Reads,
                               Store::Access::Changes}));
}

// The zone of the process for the life of one test.
class InZone {
public:
    explicit InZone(const char* zone)
    {
        if (const char* was = std::getenv("TZ")) {
            before = was;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~InZone()
    {
        if (before.empty()) {
            ::unsetenv("TZ");
        } else {
            ::setenv("TZ", before.c_str(), 1);
        }
        ::tzset();
    }

private:
    std::string before;
};

TEST(HistoryTimes, AreUtcToTheMillisecondAndADayIsTheClerksOwn)
{
    EXPECT_EQ(historyTime({0, 0}), "1970-01-01 00:00:00.000");
    EXPECT_EQ(historyTime({1796835265, 291574801}), "2026-12-09 16:54:25.291");
    EXPECT_EQ(historyTime({951782400 - 1, 999999999}), "2000-02-28 23:59:59.999");

    // Helsinki's clocks go forward on 2026-03-29: that day has 23 hours.
    const InZone helsinki("EET-2EEST,M3.5.0/3,M10.5.0/4");
    struct Day {
        const char* asked;
        bool valid;
        const char* from;
        const char* to;
    };
    for (const Day& day : std::vector<Day>{
             {"2026-12-09", true, "2026-12-08 22:00:00.000", "2026-12-09 22:00:00.000"},
             {"2026-03-29", true, "2026-03-28 22:00:00.000", "2026-03-29 21:00:00.000"},
             {"2024-02-29", true, "2024-02-28 22:00:00.000", "2024-02-29 22:00:00.000"},
             {"2026-02-29", false, "", ""},
             {"2026-02-30", false, "", ""},
             {"2026-13-01", false, "", ""},
             {"2026-12-9", false, "", ""},
             {"2026-12-09x", false, "", ""},
             {"2026/12/09", false, "", ""},
             {"GUM:2026-1", false, "", ""},
             // No year before the first, nor signs or spaces for digits.
             {"0000-01-01", false, "", ""},
             {"-001-01-01", false, "", ""},
             {"+026-12-09", false, "", ""},
             {" 026-12-09", false, "", ""},
             {"2026-+1-09", false, "", ""},
         }) {
        std::string from;
        std::string to;
        EXPECT_EQ(localDay(day.asked, from, to), day.valid) << day.asked;
        if (day.valid) {
            EXPECT_EQ(from, day.from) << day.asked;
            EXPECT_EQ(to, day.to) << day.asked;
        }
    }

    // The calendar's last day ends in the year 10000 in UTC here and west
    // of it, which four digits cannot write: it ends at the end of 9999
    // instead, and never at the year 0.
    for (const char* zone : {"UTC0", "EST5"}) {
        const InZone in(zone);
        std::string from;
        std::string to;
        ASSERT_TRUE(localDay("9999-12-31", from, to)) << zone;
        EXPECT_EQ(from.substr(0, 10), "9999-12-31") << zone;
        EXPECT_EQ(to, "9999-12-31 24:00:00.000") << zone;
        ASSERT_TRUE(localDay("9999-12-30", from, to)) << zone;
        EXPECT_EQ(to.substr(0, 10), "9999-12-31") << zone;
    }
    // The calendar's first day starts in the year 0 in UTC east of it: it
    // starts at the start of the year 1, the first time the stores write.
    for (const auto& [zone, end] : {std::pair{"UTC0", "0001-01-02 00:00:00.000"},
                                    std::pair{"EET-2", "0001-01-01 22:00:00.000"}}) {
        const InZone in(zone);
        std::string from;
        std::string to;
        ASSERT_TRUE(localDay("0001-01-01", from, to)) << zone;
        EXPECT_EQ(from, "0001-01-01 00:00:00.000") << zone;
        EXPECT_EQ(to, end) << zone;
    }
}

TEST(HistoryLines, SayWhoDidWhatAndWhatItLeft)
{
    const InZone utc("UTC0");
    const std::string time = "2026-12-09 16:54:25.291";
    const auto entry = [&](std::int64_t number, std::optional<std::string> clerk,
                           std::optional<std::string> named,
                           std::optional<std::string> command,
                           std::optional<std::string> id,
                           std::optional<std::uint32_t> after) {
        return HistoryEntry{number, time, clerk, named, command, id, after};
    };
    const std::vector<HistoryEntry> entries = {
        entry(1, "maija", {}, "D GUM 2", "GUM", 8),
        entry(2, "shop", "maija", "A GUM s 1 n", "GUM", 9),
        entry(3, "shop", "shop", "D GUM 9", "GUM", 0),
        entry(4, {}, {}, {}, "GUM", 5),
        entry(5, "pekka", {}, {}, "GUM", std::nullopt),
        entry(6, "maija", {}, "G 100000", std::nullopt, std::nullopt),
    };
    EXPECT_EQ(productLines(entries),
              (std::vector<std::string>{
                  "2026-12-09 16:54:25 maija: D GUM 2 -> 8",
                  "2026-12-09 16:54:25 maija (shop): A GUM s 1 n -> 9",
                  "2026-12-09 16:54:25 shop: D GUM 9 -> 0",
                  "2026-12-09 16:54:25 (another program) -> 5",
                  "2026-12-09 16:54:25 pekka (another program) -> ?",
                  "2026-12-09 16:54:25 maija: G 100000 (changed too many "
                  "products to list them one by one)"}));
    // A stock-take's difference says its reason, when its sheet gave one.
    std::vector<HistoryEntry> counted = {entry(10, "boss", {}, "count sheet.csv", "GUM", 3),
                                         entry(10, "boss", {}, "count sheet.csv", "GUM", 2)};
    counted[0].reason = "theft";
    EXPECT_EQ(productLines(counted),
              (std::vector<std::string>{
                  "2026-12-09 16:54:25 boss: count sheet.csv -> 3 (theft)",
                  "2026-12-09 16:54:25 boss: count sheet.csv -> 2"}));

    // A command's entries share its number: one line each command.
    const std::vector<HistoryEntry> commands = {
        entry(7, "maija", {}, "R file.txt", "A", 1),
        entry(7, "maija", {}, "R file.txt", "B", 2),
        entry(8, "maija", {}, "D A 1", "A", 0),
        entry(9, {}, {}, {}, "A", 4),
        entry(9, {}, {}, {}, std::nullopt, std::nullopt),
    };
    EXPECT_EQ(commandLines(commands),
              (std::vector<std::string>{
                  "2026-12-09 16:54:25 maija: R file.txt (2 changes)",
                  "2026-12-09 16:54:25 maija: D A 1",
                  "2026-12-09 16:54:25 (another program): A -> 4, "
                  "(many products) -> ?"}));
}

TEST(StoreNames, ShowNoPasswordInAnyForm)
{
    struct Case {
        const char* where;
        const char* shown;
        const char* message;  // a message that quotes the password
        const char* cleaned;
    };
    for (const Case& c : std::vector<Case>{
             {"varasto.db", "varasto.db", "password=varasto", "password=varasto"},
             {"postgresql:///w1?host=/run&password=secret2",
              "postgresql:///w1?host=/run&password=***",
              "bad password secret2", "bad password ***"},
             {"postgres://u:pa@ss@host/w1", "postgres://u:***@host/w1",
              "at pa@ss, or ss", "at ***, or ss"},
             {"postgresql://u:s%65cret3@/w1", "postgresql://u:***@/w1",
              "secret3 or s%65cret3", "*** or ***"},
             {"postgresql:///w1?user=u&pass%77ord=hidden&sslmode=require",
              "postgresql:///w1?user=u&pass%77ord=***&sslmode=require",
              "\"hidden\"", "\"***\""},
             {"postgresql://u:one@h/w1?password=two",
              "postgresql://u:***@h/w1?password=***", "one two", "*** ***"},
             {"postgresql://u@h/w1?passwords=kept", "postgresql://u@h/w1?passwords=kept",
              "kept", "kept"},
             {"postgresql://u:look?secret99@host/db", "postgresql://u:***@host/db",
              "look?secret99 look secret99", "*** *** ***"},
             {"postgresql://u:pa#ss?wd@h/db?sslmode=require",
              "postgresql://u:***@h/db?sslmode=require", "pa#ss?wd", "***"},
             {"postgresql://u:a%40b%3Fcd@h/db", "postgresql://u:***@h/db",
              "a@b?cd a%40b%3Fcd", "*** ***"},
             {"postgresql://u@h/db?sslpassword=keysecret&sslmode=verify-full",
              "postgresql://u@h/db?sslpassword=***&sslmode=verify-full",
              "keysecret", "***"},
             {"postgresql:///db?host=h:5432&user=a@b", "postgresql:///db?host=h:5432&user=a@b",
              "5432 a@b", "5432 a@b"},
             {"host=h password=plain99 dbname=w", "host=h password=*** dbname=w",
              "plain99", "***"},
             {"host=h password = 'two words' sslpassword='it\\'s'",
              "host=h password = '***' sslpassword='***'",
              "two words, it's", "***, ***"},
         }) {
        EXPECT_EQ(storeName(c.where), c.shown) << c.where;
        EXPECT_EQ(withoutPasswords(c.message, c.where), c.cleaned) << c.where;
    }
}

TEST(ClerkNameTest, OnlyPrintableUtf8OfASaneLengthIsAName)
{
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {"maija", true},
        {"P\xC3\xA4tkis", true},          // ä
        {"\xF0\x9F\x8D\xAC", true},       // a four-byte character
        {std::string(64, 'm'), true},
        {std::string(65, 'm'), false},
        {"", false},
        {"a\tb", false},
        {"a\x7F", false},
        {"a\x1B[2Kb", false},             // an escape code
        {"a\xC2\x85", false},             // C1 control NEL
        {"a\xC2\xA0", true},              // no-break space is printable
        {"a\xC3", false},                 // a character cut short
        {"\xC0\xAF", false},              // an overlong form
        {"\xED\xA0\x80", false},          // a surrogate
        {"\xF4\x90\x80\x80", false},      // past the last code point
        {"\x80", false},                  // a stray continuation byte
        {"ma\xE2\x80\xAEija", false},       // U+202E turns the line about
        {"ma\xE2\x80\x8Bija", false},       // U+200B, a space not seen
        {"ma\xE2\x80\x8Eija", false},       // U+200E, a direction mark
        {"ma\xE2\x80\x8Fija", false},       // U+200F
        {"ma\xE2\x81\xA6ija", false},       // U+2066, an isolate
        {"ma\xE2\x81\xA9ija", false},       // U+2069
        {"\xEF\xBB\xBFmaija", false},       // U+FEFF, a byte order mark
        {"ma\xC2\xADija", false},           // U+00AD, a soft hyphen
        {"ma\xF3\xA0\x80\x81ija", false},  // U+E0001, a tag
        {"ma\xE2\x80\xA8ija", false},       // U+2028 ends a line
        {"ma\xE2\x80\x90ija", true},        // U+2010, a hyphen, is seen
    };
    for (const auto& test : cases) {
        EXPECT_EQ(isClerkName(test.name), test.accepted) << test.name;
    }
}

}  // namespace
