// The value codecs: msgpack and JSON against a type, in both directions, and
// the Number / set behaviour they rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "terraform/protocol/types.h"
#include "terraform/values/codec.h"
#include "terraform/values/value.h"

namespace terraform::values {
namespace {

// "c7 07 0c" → bytes; spaces are ignored.
std::string unhex(std::string_view h) {
    // `hi` holds the first digit of a pair and is -1 while none is pending. For "c7" it becomes
    // 12, then 12 * 16 + 7 = 199 is appended. The input must consist of complete pairs of hex
    // digits.
    std::string out;
    int hi = -1;
    for (char c : h) {
        if (c == ' ') continue;
        // Digits sort before letters in ASCII, so one comparison separates them; `| 0x20` folds
        // upper case to lower case.
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (hi < 0) hi = d;
        else {
            out += static_cast<char>(hi * 16 + d);
            hi = -1;
        }
    }
    return out;
}

// The inverse of unhex, with exactly one space between bytes, since the tests compare its output
// as text.
std::string hex(std::string_view b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: a byte such as 0xc7 in a signed char would be negative,
    // and so would its index into `digits`.
    for (unsigned char c : b) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Spells out long expected byte strings, such as the thirty "30" bytes of 1e30.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// msgpack str header + body for short ASCII text.
std::string mpStr(std::string_view s) { return std::string(1, static_cast<char>(0xa0 | s.size())) + std::string(s); }

// Short names for the types that fill the tables below.
const Type S = Type::String();
const Type N = Type::Number();
const Type B = Type::Bool();
const Type D = Type::Dynamic();

// For numbers that Value::Int cannot express, such as decimals or more than 64 bits. The text must
// be one that Number::parse accepts, because the result is dereferenced directly.
Value num(std::string_view text) { return Value::NumberVal(*Number::parse(text)); }

// ---------------------------------------------------------------- Number

TEST(Number, ParseGivesCanonicalText) {
    // Equal numbers must end up with equal text: no exponent, plus sign, needless zeros or
    // negative zero. For "-12.340e1" the point moves one place to give -123.40, and the trailing
    // zero goes, leaving "-123.4".
    struct Case {
        const char* in;
        const char* text;
    } cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"-0.000", "0"},
        {"007", "7"},
        {"+5", "5"},
        {"1.50", "1.5"},
        {"1e3", "1000"},
        {"1E+3", "1000"},
        {"1.5e-3", "0.0015"},
        {"-12.340e1", "-123.4"},
        {"0.1", "0.1"},
        {"1e30", "1000000000000000000000000000000"},
        {"12345678901234567890123", "12345678901234567890123"},
        {"18446744073709551615", "18446744073709551615"},
        {"inf", "inf"},
        {"-Infinity", "-inf"},
    };
    for (const auto& c : cases) {
        auto n = Number::parse(c.in);
        ASSERT_TRUE(n.has_value()) << c.in;
        EXPECT_EQ(n->text(), c.text) << c.in;
    }
    // Surrounding spaces, hex and NaN are refused, and so is an exponent whose plain decimal text
    // would run to a million digits.
    for (const char* bad : {"", "-", "abc", "1e", "1.2.3", "0x10", " 1", "1 ", "nan", "1e999999"})
        EXPECT_FALSE(Number::parse(bad).has_value()) << bad;
}

TEST(Number, CompareIsNumericOrder) {
    // Each row is strictly ascending.
    std::vector<const char*> ascending = {"-inf", "-1e300", "-2", "-1.5", "-0.5", "0", "0.05",
                                          "0.5",  "1",      "1.25", "1.3", "9.99", "10", "1e30", "inf"};
    // The 15 entries give 105 pairs, each compared both ways. Comparing the texts would fail here:
    // "10" sorts before "9.99" as a string.
    for (size_t i = 0; i < ascending.size(); ++i) {
        auto a = *Number::parse(ascending[i]);
        EXPECT_EQ(a.compare(a), 0) << ascending[i];
        for (size_t j = i + 1; j < ascending.size(); ++j) {
            auto b = *Number::parse(ascending[j]);
            // The result must be exactly -1, 0 or 1, not just have the right sign.
            EXPECT_EQ(a.compare(b), -1) << ascending[i] << " < " << ascending[j];
            EXPECT_EQ(b.compare(a), 1) << ascending[j] << " > " << ascending[i];
        }
    }
}

TEST(Number, ExactDoubleAndConversions) {
    // exactDouble gives a value only when a double holds the number without rounding: 2^53 =
    // 9007199254740992 fits, the next integer does not.
    EXPECT_EQ(Number::parse("1.5")->exactDouble(), 1.5);
    EXPECT_EQ(Number::parse("9007199254740992")->exactDouble(), 9007199254740992.0);
    EXPECT_EQ(Number::parse("inf")->exactDouble(), HUGE_VAL);
    EXPECT_FALSE(Number::parse("0.1")->exactDouble());
    EXPECT_FALSE(Number::parse("9007199254740993")->exactDouble());
    EXPECT_FALSE(Number::parse("1e30")->exactDouble());
    EXPECT_FALSE(Number::parse("1e-400")->exactDouble());

    // Beyond a double's range: tiny values round to zero, huge ones to infinity.
    EXPECT_EQ(Number::parse("1e-400")->toDouble(), 0.0);
    // The sign survives rounding to zero. It needs signbit, because -0.0 == 0.0 is true and the
    // comparison below cannot tell them apart.
    EXPECT_TRUE(std::signbit(Number::parse("-1e-400")->toDouble()));
    EXPECT_EQ(Number::parse("-1e-400")->toDouble(), 0.0);
    EXPECT_EQ(Number::parse("1e400")->toDouble(), HUGE_VAL);

    // fromDouble gives the exact value that the double holds, not the shortest text that would
    // read back as it.
    EXPECT_EQ(Number::fromDouble(0.1)->text(), "0.1000000000000000055511151231257827021181583404541015625");
    EXPECT_EQ(Number::fromDouble(-0.0)->text(), "0");
    EXPECT_FALSE(Number::fromDouble(std::nan("")));
    // The largest unsigned 64-bit value fits toUint64 but not toInt64, and a fraction is refused,
    // not truncated.
    EXPECT_EQ(Number::parse("18446744073709551615")->toUint64(), UINT64_MAX);
    EXPECT_FALSE(Number::parse("18446744073709551615")->toInt64());
    EXPECT_FALSE(Number::parse("1.5")->toInt64());
}

// ---------------------------------------------------------------- sets

TEST(ValueSet, MergesDuplicatesInCanonicalOrder) {
    // Six elements go in. The two "b" merge and the known values come out sorted, followed by both
    // unknowns, which might still turn out to be different values: five in all.
    auto set = Value::Set(S, {Value::String("b"), Value::Unknown(S), Value::String("a"), Value::String("b"),
                              Value::Unknown(S), Value::String("c")});
    ASSERT_EQ(set.elements().size(), 5u);  // unknowns never merge
    EXPECT_EQ(set.elements()[0], Value::String("a"));
    EXPECT_EQ(set.elements()[1], Value::String("b"));
    EXPECT_EQ(set.elements()[2], Value::String("c"));
    EXPECT_TRUE(set.elements()[3].isUnknown());
    EXPECT_TRUE(set.elements()[4].isUnknown());

    // Numbers sort by value, giving -1, 9.5, 10; as text, "10" would come before "9.5". 10 and
    // 10.0 are the same number and merge.
    auto nums = Value::Set(N, {num("10"), num("9.5"), num("-1"), num("10.0")});
    ASSERT_EQ(nums.elements().size(), 3u);
    EXPECT_EQ(nums.elements()[0], num("-1"));
    EXPECT_EQ(nums.elements()[2], num("10"));

    // false sorts before true.
    auto bools = Value::Set(B, {Value::Bool(true), Value::Bool(false), Value::Bool(true)});
    ASSERT_EQ(bools.elements().size(), 2u);
    EXPECT_FALSE(bools.elements()[0].asBool());
}

TEST(ValueSet, ObjectsHoldingUnknownsStayApart) {
    Type obj = Type::Object({{"id", S}, {"name", S}});
    // Each call builds a fresh value, so merging has to rest on equal content.
    auto pending = [&] { return Value::Object(obj, {{"id", Value::Unknown(S)}, {"name", Value::String("x")}}); };
    auto known = [&] { return Value::Object(obj, {{"id", Value::String("1")}, {"name", Value::String("x")}}); };
    auto set = Value::Set(obj, {pending(), known(), pending(), known()});
    EXPECT_EQ(set.elements().size(), 3u);  // the two known ones merge, the pending ones may differ
}

// ---------------------------------------------------------------- msgpack round trips

struct RoundTrip {
    const char* name;
    // The type handed to the codec, which can differ from the value's own: the dynamic rows pass
    // `D` with a string or an object as the value.
    Type type;
    Value value;
};

// Sample values shared by the msgpack and the JSON round trips. Rows with unknowns are optional
// because JSON writes an unknown as null, which would not read back equal.
std::vector<RoundTrip> roundTrips(bool withUnknowns) {
    // Has primitives, a set, a list of objects and a dynamic attribute inside them, so one value
    // takes the codecs through several kinds of nesting.
    Type obj = Type::Object({{"id", S}, {"count", N}, {"on", B}, {"tags", Type::Set(S)},
                             {"nested", Type::List(Type::Object({{"k", S}, {"v", D}}))}});
    Type tup = Type::Tuple({S, N, Type::List(B)});
    std::vector<RoundTrip> rows = {
        {"string", S, Value::String("héllo wörld")},
        {"empty string", S, Value::String("")},
        {"invalid utf-8 kept", S, Value::String(std::string("a\xff\xfe", 3))},
        {"long string", S, Value::String(std::string(70000, 'x'))},
        {"int", N, Value::Int(-123456789)},
        {"big int", N, num("12345678901234567890123")},
        {"decimal", N, num("0.1")},
        {"float", N, num("1.5")},
        {"infinity", N, num("-inf")},
        {"true", B, Value::Bool(true)},
        {"false", B, Value::Bool(false)},
        {"null string", S, Value::Null(S)},
        {"null object", obj, Value::Null(obj)},
        {"list", Type::List(N), Value::List(N, {Value::Int(3), Value::Int(1), Value::Int(3)})},
        {"empty list", Type::List(S), Value::List(S, {})},
        {"set", Type::Set(S), Value::Set(S, {Value::String("b"), Value::String("a")})},
        {"map", Type::Map(N), Value::Map(N, {{"a", Value::Int(1)}, {"b", Value::Null(N)}, {"", Value::Int(0)}})},
        {"empty map", Type::Map(S), Value::Map(S, {})},
        {"tuple", tup, Value::Tuple({Value::String("x"), Value::Int(2), Value::List(B, {Value::Bool(true)})})},
        {"object", obj,
         Value::Object(obj, {{"id", Value::String("r1")},
                             {"count", Value::Int(2)},
                             {"on", Value::Bool(true)},
                             {"tags", Value::Set(S, {Value::String("x")})},
                             {"nested", Value::List(obj.attributes().at("nested").element(),
                                                    {Value::Object(obj.attributes().at("nested").element(),
                                                                   {{"k", Value::String("a")},
                                                                    {"v", Value::List(N, {Value::Int(1)})}})})}})},
        {"object with nulls", obj, Value::Object(obj, {})},
        {"empty object", Type::Object({}), Value::Object(Type::Object({}), {})},
        {"dynamic string", D, Value::String("x")},
        {"dynamic object", D, Value::Object({{"a", Value::Int(1)}, {"b", Value::List(S, {Value::String("y")})}})},
        {"dynamic null", D, Value::Null(D)},
        {"dynamic typed null", D, Value::Null(Type::List(S))},
        {"list of dynamic", Type::List(D), Value::List(D, {Value::String("x"), Value::Int(1)})},
    };
    if (withUnknowns) {
        rows.push_back({"unknown string", S, Value::Unknown(S)});
        rows.push_back({"unknown object", obj, Value::Unknown(obj)});
        rows.push_back({"set with unknown", Type::Set(S), Value::Set(S, {Value::String("a"), Value::Unknown(S)})});
        rows.push_back({"object with unknown", obj, Value::Object(obj, {{"id", Value::Unknown(S)}})});
        rows.push_back({"dynamic unknown", D, Value::Unknown(D)});
        rows.push_back({"dynamic typed unknown", D, Value::Unknown(S)});
    }
    return rows;
}

// Returns a copy, since the table is rebuilt on each call. A name that matches no row throws, so a
// renamed row fails the test that asks for it.
RoundTrip rowNamed(std::string_view name) {
    for (auto& row : roundTrips(true))
        if (row.name == name) return row;
    throw std::logic_error("no such row");
}

TEST(Msgpack, RoundTripsEveryTypeFamily) {
    for (const auto& row : roundTrips(true)) {
        // Three checks per row: the bytes decode, the result equals the original, and encoding it
        // again gives the same bytes.
        std::string bytes = encodeMsgpack(row.value, row.type);
        auto back = decodeMsgpack(bytes, row.type);
        ASSERT_TRUE(back.has_value()) << row.name << ": " << back.error() << " bytes " << hex(bytes);
        EXPECT_EQ(*back, row.value) << row.name << ": " << back->debugString() << " vs " << row.value.debugString();
        EXPECT_EQ(encodeMsgpack(*back, row.type), bytes) << row.name;
    }
}

// ---------------------------------------------------------------- msgpack byte forms

TEST(Msgpack, DecodesTheFormsTerraformSends) {
    // One value can arrive in several byte forms. In the first row c7 07 0c is an extension of 7
    // bytes with type code 12, and its payload is a map of two refinements. Refinements are read
    // but not kept, so the result equals a plain unknown.
    struct Case {
        const char* name;
        const char* bytes;
        Type type;
        Value want;
    } cases[] = {
        {"refined unknown string", "c7 07 0c 82 01 c2 02 a2 78 2d", S, Value::Unknown(S)},
        {"refined not-null unknown", "c7 03 0c 81 01 c2", S, Value::Unknown(S)},
        {"plain unknown", "d4 00 00", S, Value::Unknown(S)},
        {"unknown element in a set", "91 d4 00 00", Type::Set(S), Value::Set(S, {Value::Unknown(S)})},
        {"empty-payload extension", "c7 00 05", N, Value::Unknown(N)},
        {"one-byte extension of any type code", "d4 7f 01", Type::List(S), Value::Unknown(Type::List(S))},
        {"refined unknown as fixext4", "d6 0c 81 02 a1 78", S, Value::Unknown(S)},
        {"refined unknown with unknown keys", "c7 05 0c 82 01 c2 63 01", S, Value::Unknown(S)},
        {"refined number bounds", "c7 09 0c 82 03 92 00 c3 04 92 0a c2", N, Value::Unknown(N)},
        {"nil of an object", "c0", Type::Object({{"a", S}}), Value::Null(Type::Object({{"a", S}}))},
        {"str8 string", "d9 01 78", S, Value::String("x")},
        {"bin string", "c4 01 78", S, Value::String("x")},
        {"dynamic, type as bin", "92 c4 08 22 73 74 72 69 6e 67 22 a1 78", D, Value::String("x")},
        {"dynamic, type as str", "92 a8 22 73 74 72 69 6e 67 22 a1 78", D, Value::String("x")},
        {"dynamic nil", "c0", D, Value::Null(D)},
        {"dynamic unknown", "d4 00 00", D, Value::Unknown(D)},
        {"dynamic typed unknown", "92 c4 08 22 73 74 72 69 6e 67 22 d4 00 00", D, Value::Unknown(S)},
    };
    for (const auto& c : cases) {
        auto v = decodeMsgpack(unhex(c.bytes), c.type);
        ASSERT_TRUE(v.has_value()) << c.name << ": " << v.error();
        EXPECT_EQ(*v, c.want) << c.name << ": " << v->debugString();
    }
}

TEST(Msgpack, ObjectKeysAreLookedUpByName) {
    Type t = Type::Object({{"a", S}, {"b", N}});
    // Keys in reverse order decode the same as sorted ones.
    auto v = decodeMsgpack(unhex("82 a1 62 05 a1 61 a1 78"), t);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(*v, Value::Object(t, {{"a", Value::String("x")}, {"b", Value::Int(5)}}));
}

TEST(Msgpack, NumbersInEveryFormAndTheirReEncoding) {
    // Encoding depends on the value, not on the form it arrived in. Integers take the shortest
    // integer form, so a 9-byte 5 becomes 05. Otherwise a number that a double holds exactly
    // becomes a float64, so a float32 1.5 turns into cb 3f f8 and so on. The rest, such as 0.1 or
    // 1e30, stays decimal text.
    struct Case {
        const char* bytes;
        const char* text;
        std::string reencoded;  // what Terraform itself would send for the value
    } cases[] = {
        {"00", "0", "00"},
        {"7f", "127", "7f"},
        {"ff", "-1", "ff"},
        {"e0", "-32", "e0"},
        {"cc ff", "255", "cc ff"},
        {"cd ff ff", "65535", "cd ff ff"},
        {"ce ff ff ff ff", "4294967295", "ce ff ff ff ff"},
        {"cf ff ff ff ff ff ff ff ff", "18446744073709551615", "cf ff ff ff ff ff ff ff ff"},
        {"cf 00 00 00 00 00 00 00 05", "5", "05"},
        {"d0 80", "-128", "d0 80"},
        {"d0 05", "5", "05"},
        {"d1 80 00", "-32768", "d1 80 00"},
        {"d2 80 00 00 00", "-2147483648", "d2 80 00 00 00"},
        {"d3 80 00 00 00 00 00 00 00", "-9223372036854775808", "d3 80 00 00 00 00 00 00 00"},
        {"d3 00 00 00 00 00 00 01 00", "256", "cd 01 00"},
        {"ca 3f c0 00 00", "1.5", "cb 3f f8 00 00 00 00 00 00"},
        {"ca 3d cc cc cd", "0.100000001490116119384765625", "cb 3f b9 99 99 a0 00 00 00"},
        {"cb 3f f8 00 00 00 00 00 00", "1.5", "cb 3f f8 00 00 00 00 00 00"},
        {"cb 40 14 00 00 00 00 00 00", "5", "05"},
        {"cb 7f f0 00 00 00 00 00 00", "inf", "cb 7f f0 00 00 00 00 00 00"},
        {"cb ff f0 00 00 00 00 00 00", "-inf", "cb ff f0 00 00 00 00 00 00"},
        {"a3 30 2e 31", "0.1", "a3 30 2e 31"},
        {"a4 31 65 33 30", "1000000000000000000000000000000", "bf 31" + repeat(" 30", 30)},
        {"b7 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33", "12345678901234567890123",
         "b7 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33"},
        {"a2 34 32", "42", "2a"},
        // 2^70 is an exact float64, beyond every int form.
        {"b6 31 31 38 30 35 39 31 36 32 30 37 31 37 34 31 31 33 30 33 34 32 34", "1180591620717411303424",
         "cb 44 50 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        auto v = decodeMsgpack(unhex(c.bytes), N);
        ASSERT_TRUE(v.has_value()) << c.bytes << ": " << v.error();
        // The text shows what was decoded before encoding can hide a difference: the float32
        // nearest to 0.1 must keep all its digits.
        EXPECT_EQ(v->asNumber().text(), c.text) << c.bytes;
        EXPECT_EQ(hex(encodeMsgpack(*v, N)), c.reencoded) << c.text;
    }
    // Well-formed msgpack may still hold no number: NaN has no Number, and a string has to parse
    // as one.
    EXPECT_FALSE(decodeMsgpack(unhex("cb 7f f8 00 00 00 00 00 00"), N).has_value());  // NaN
    EXPECT_FALSE(decodeMsgpack(unhex("a3 61 62 63"), N).has_value());                 // "abc"
}

TEST(Msgpack, EncodesObjectsWithEveryAttributeInByteOrder) {
    // Attributes are ordered by byte value: "B" (42), "a_b" (61 5f), "ab" (61 62), "b" (62). The
    // header counts the type's four attributes, those the value lacks are written as nil (c0), and
    // the one the type does not know is dropped.
    Type t = Type::Object({{"b", S}, {"B", S}, {"a_b", N}, {"ab", B}});
    // "missing" is absent, "extra" is not in the type.
    Value v = Value::Object({{"b", Value::String("x")}, {"ab", Value::Bool(true)}, {"extra", Value::Int(1)}});
    EXPECT_EQ(hex(encodeMsgpack(v, t)), hex(unhex("84 a1 42 c0 a3 61 5f 62 c0 a2 61 62 c3 a1 62 a1 78")));
}

TEST(Msgpack, EncodesDynamicValues) {
    // A dynamic value is an array of two (92): its type as JSON in a bin, here 8 bytes because the
    // quotes count, then the value itself.
    EXPECT_EQ(hex(encodeMsgpack(Value::String("x"), D)), "92 c4 08 22 73 74 72 69 6e 67 22 a1 78");
    // A null or unknown whose own type is dynamic has no concrete type to carry, so it is written
    // without the wrapper.
    EXPECT_EQ(hex(encodeMsgpack(Value::Null(D), D)), "c0");
    EXPECT_EQ(hex(encodeMsgpack(Value::Unknown(D), D)), "d4 00 00");
    // A typed null or unknown keeps its type through the wrapper.
    EXPECT_EQ(hex(encodeMsgpack(Value::Null(S), D)), "92 c4 08 22 73 74 72 69 6e 67 22 c0");
    EXPECT_EQ(hex(encodeMsgpack(Value::Unknown(B), D)), "92 c4 06 22 62 6f 6f 6c 22 d4 00 00");
    // An object attribute of dynamic type is wrapped, the rest is not.
    Type t = Type::Object({{"any", D}, {"s", S}});
    Value v = Value::Object(t, {{"any", Value::List(N, {Value::Int(1)})}, {"s", Value::String("y")}});
    // c4 11 announces 17 bytes, the length of ["list","number"]. The list follows as 91 01, and
    // then "s" with its plain string.
    EXPECT_EQ(hex(encodeMsgpack(v, t)),
              hex(unhex("82 a3 61 6e 79 92 c4 11") + "[\"list\",\"number\"]" + unhex("91 01 a1 73 a1 79")));
}

// ---------------------------------------------------------------- msgpack errors

TEST(Msgpack, MistypedInputNamesThePath) {
    // Each attribute covers one kind of path step or type error. Because the type is an object
    // holding all of them, each message also has to start with the attribute's name.
    Type inner = Type::Object({{"key", S}});
    Type t = Type::Object({{"tags", Type::List(N)},
                           {"labels", Type::Map(B)},
                           {"blocks", Type::Set(inner)},
                           {"pair", Type::Tuple({S, N})},
                           {"any", D}});
    // Builds the object with one attribute replaced by `bad` (raw msgpack).
    auto objectWith = [&](std::string_view attr, const std::string& bad) {
        std::string good[] = {unhex("c0"), unhex("c0"), unhex("c0"), unhex("c0"), unhex("c0")};
        const char* names[] = {"any", "blocks", "labels", "pair", "tags"};
        std::string out = unhex("85");
        for (int i = 0; i < 5; ++i) out += mpStr(names[i]) + (attr == names[i] ? bad : good[i]);
        return out;
    };
    // A path is put together step by step: .name for an attribute, [0] for an element, ["env"] for
    // a map key, so a fault in an object within a set reads ".blocks[0].key".
    struct Case {
        const char* attr;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"tags", unhex("92 01 a1 78"), ".tags[1]: a number is required"},
        {"tags", unhex("a1 78"), ".tags: a list is required"},
        {"labels", unhex("81 a3 65 6e 76 01"), ".labels[\"env\"]: a bool is required"},
        {"labels", unhex("81 01 c3"), ".labels: map keys must be strings"},
        {"blocks", unhex("91 81 a3 6b 65 79 c3"), ".blocks[0].key: a string is required"},
        {"blocks", unhex("91 82 a3 6b 65 79 a1 78 a1 7a c0"), ".blocks[0]: unsupported attribute \"z\""},
        {"blocks", unhex("91 80"), ".blocks[0]: attribute \"key\" is required"},
        {"blocks", unhex("91 82 a3 6b 65 79 a1 78 a3 6b 65 79 a1 79"), ".blocks[0]: duplicate attribute \"key\""},
        {"pair", unhex("91 a1 78"), ".pair: a tuple of 2 elements is required (1 given)"},
        {"pair", unhex("92 a1 78 a1 78"), ".pair[1]: a number is required"},
        {"any", unhex("a1 78"), ".any: a dynamic value must be a two-element array of type and value"},
        {"any", unhex("92 c4 05 22 66 6f 6f 22 01"), ".any: invalid type of a dynamic value"},
        {"any", unhex("92 c4 08 22 73 74 72 69 6e 67 22 01"), ".any: a string is required"},
        {"tags", unhex("91 d5 05 00 00"), ".tags[0]: unsupported msgpack extension type 5"},
        {"tags", unhex("91 d5 0c 00 00"), ".tags[0]: invalid unknown value refinements"},
        {"tags", unhex("91 d5 0c 91 01"), ".tags[0]: invalid unknown value refinements"},
    };
    for (const auto& c : cases) {
        auto v = decodeMsgpack(objectWith(c.attr, c.bytes), t);
        ASSERT_FALSE(v.has_value()) << c.error;
        // Only the start is compared, which leaves room for further detail after the expected
        // text.
        EXPECT_EQ(v.error().substr(0, std::string(c.error).size()), c.error);
    }
    // Missing and unexpected attributes at the top level.
    auto missing = decodeMsgpack(unhex("81") + mpStr("any") + unhex("c0"), t);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "attribute \"blocks\" is required");
    // c9 is an extension with a four-byte length, here 00 00 04 01 = 1025, one byte above the
    // limit of 1024 that the error has to mention. The string needs its explicit length because
    // the header contains zero bytes.
    auto big = std::string("\xc9\x00\x00\x04\x01\x0c", 6) + "\x81" + std::string(1024, '\x01');  // 1025-byte payload
    auto tooLong = decodeMsgpack(big, S);
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_NE(tooLong.error().find("1024"), std::string::npos) << tooLong.error();
}

TEST(Msgpack, MalformedInputIsAnErrorNeverACrash) {
    // A length in a header is only a claim. The dd row announces 4294967295 elements with no bytes
    // behind it, so the decoder has to fail on the missing data and must not count on memory for
    // that many.
    for (const char* bad : {
             "",                      // nothing
             "c1",                    // reserved byte
             "dd ff ff ff ff",        // array32 of 4 billion elements, no data
             "df ff ff ff ff",        // map32 likewise
             "db ff ff ff ff 61",     // str32 longer than the data
             "c9 ff ff ff ff 0c",     // ext32 likewise
             "c4 05 61",              // bin8 cut short
             "a1 78 a1 79",           // trailing data after the value
         }) {
        auto v = decodeMsgpack(unhex(bad), Type::List(S));
        EXPECT_FALSE(v.has_value()) << bad;
    }

    // Every proper prefix of a valid payload is truncated input.
    RoundTrip object = rowNamed("object");
    // Refers into `object`, which therefore has to live as long as `t` is used.
    const Type& t = object.type;
    std::string full = encodeMsgpack(object.value, t);
    // Shows that the full payload decodes, so the failures below can only come from the cut.
    ASSERT_TRUE(decodeMsgpack(full, t).has_value());
    // Runs from the empty input up to one byte short of the whole payload.
    for (size_t n = 0; n < full.size(); ++n)
        EXPECT_FALSE(decodeMsgpack(std::string_view(full).substr(0, n), t).has_value()) << "prefix of " << n;

    // Random corruption of the same payload: any result is fine, as long as it is a result.
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; ++i) {
        std::string b = full;
        // Up to three bytes change; positions may coincide, and a new byte may equal the old one.
        for (int k = 0; k < 3; ++k) b[rng() % b.size()] = static_cast<char>(rng());
        auto v = decodeMsgpack(b, t);
        // A damaged payload can still be valid, for instance when only a letter inside a string
        // changed. What decodes must still match the type.
        if (v) {
            EXPECT_TRUE(conforms(*v, t));
        }
        (void)decodeMsgpack(b, D);
    }
}

TEST(Msgpack, DeepNestingIsRefused) {
    // Builds a type and bytes of the same depth: `depth` one-element lists (0x91) around the
    // string "x". Since the two fit each other, nesting is the only thing left to refuse.
    auto nested = [](int depth) {
        Type t = S;
        for (int i = 0; i < depth; ++i) t = Type::List(t);
        return std::pair{t, std::string(depth, '\x91') + "\xa1x"};
    };
    // The limit lies somewhere between these two depths: 100 must pass and 1000 must not.
    auto [okType, okBytes] = nested(100);
    EXPECT_TRUE(decodeMsgpack(okBytes, okType).has_value());
    auto [deepType, deepBytes] = nested(1000);
    auto deep = decodeMsgpack(deepBytes, deepType);
    ASSERT_FALSE(deep.has_value());
    EXPECT_NE(deep.error().find("levels deep"), std::string::npos) << deep.error();
    // A dynamic value whose type JSON nests without end.
    std::string typeJson;
    // Opens and closes 10000 lists, so the type is well-formed JSON and only its depth is out of
    // the ordinary.
    for (int i = 0; i < 10000; ++i) typeJson += "[\"list\",";
    typeJson += "\"string\"";
    for (int i = 0; i < 10000; ++i) typeJson += ']';
    std::string wrapped = unhex("92 c6");
    // c6 is a bin with a four-byte big-endian length. The text has 10000 * 8 + 8 + 10000 = 90008
    // bytes, so the loop appends 00 01 5f 98.
    for (int shift = 24; shift >= 0; shift -= 8) wrapped += static_cast<char>((typeJson.size() >> shift) & 0xff);
    // The value is nil, which fits any type, so a failure has to come from the type.
    wrapped += typeJson + unhex("c0");
    EXPECT_FALSE(decodeMsgpack(wrapped, D).has_value());
}

// ---------------------------------------------------------------- JSON

TEST(Json, RoundTripsEveryTypeFamily) {
    // Leaves out the rows with unknowns, which JSON cannot carry.
    for (const auto& row : roundTrips(false)) {
        if (std::string(row.name) == "invalid utf-8 kept") continue;  // JSON text is UTF-8
        std::string text = encodeJson(row.value, row.type);
        auto back = decodeJson(text, row.type);
        ASSERT_TRUE(back.has_value()) << row.name << ": " << back.error() << " in " << text.substr(0, 200);
        EXPECT_EQ(*back, row.value) << row.name << ": " << text.substr(0, 200);
        // Encoding the decoded value again must give identical text, so the output does not depend
        // on where the value came from.
        EXPECT_EQ(encodeJson(*back, row.type), text) << row.name;
    }
}

TEST(Json, EncodesAsTerraformReadsIt) {
    Type t = Type::Object({{"a", S}, {"n", N}, {"any", D}, {"gone", Type::List(S)}});
    // Keys come out in byte order. The unknown and the missing attribute both become null, the
    // dynamic one becomes an object holding its value and its type, and 1e30 is written with all
    // its digits.
    Value v = Value::Object(t, {{"a", Value::Unknown(S)}, {"n", num("1e30")}, {"any", Value::Map(B, {{"k", Value::Bool(true)}})}});
    EXPECT_EQ(encodeJson(v, t),
              R"({"a":null,"any":{"value":{"k":true},"type":["map","bool"]},"gone":null,"n":1000000000000000000000000000000})");
    // Quote, backslash, newline and the control byte are escaped, the valid two-byte character
    // stays as it is, and the lone byte ff is replaced by an escaped U+FFFD.
    EXPECT_EQ(encodeJson(Value::String(std::string("q\"\\\n\x01 \xc3\xa9 \xff", 10)), S),
              "\"q\\\"\\\\\\n\\u0001 \xc3\xa9 \\ufffd\"");
    EXPECT_EQ(encodeJson(num("inf"), N), "\"inf\"");  // no JSON number for it; reads back as a string
    // The way back: a string is accepted where a number is wanted, provided it parses as one.
    EXPECT_EQ(*decodeJson("\"inf\"", N), num("inf"));
    EXPECT_EQ(encodeJson(Value::Null(D), D), "null");
    EXPECT_EQ(encodeJson(Value::Unknown(S), S), "null");
}

TEST(Json, NumbersKeepEveryDigit) {
    // The digits must not pass through a double or a 64-bit integer, either of which would lose
    // some of them. 1e400 is beyond a double's range and still comes back as a 1 with 400 zeros.
    struct Case {
        const char* json;
        std::string text;
    } cases[] = {
        {"12345678901234567890123", "12345678901234567890123"},
        {"-12345678901234567890123.000000000000000000001", "-12345678901234567890123.000000000000000000001"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"0.1", "0.1"},
        {"1e30", "1000000000000000000000000000000"},
        {"1.5E-2", "0.015"},
        {"-0", "0"},
        {"1e400", "1" + std::string(400, '0')},
    };
    for (const auto& c : cases) {
        auto v = decodeJson(c.json, N);
        ASSERT_TRUE(v.has_value()) << c.json << ": " << v.error();
        EXPECT_EQ(v->asNumber().text(), c.text) << c.json;
        EXPECT_EQ(encodeJson(*v, N), c.text) << c.json;
    }
}

TEST(Json, ConvertsPrimitivesLikeTerraform) {
    // A number or bool becomes a string through its canonical text, so 1.50 gives "1.5". In the
    // other direction a string is parsed. Null takes on the wanted type.
    struct Case {
        const char* json;
        Type type;
        Value want;
    } cases[] = {
        {"5", S, Value::String("5")},
        {"1.50", S, Value::String("1.5")},
        {"1e3", S, Value::String("1000")},
        {"true", S, Value::String("true")},
        {"false", S, Value::String("false")},
        {"\"42\"", N, Value::Int(42)},
        {"\"0.1\"", N, num("0.1")},
        {"\"true\"", B, Value::Bool(true)},
        {"\"false\"", B, Value::Bool(false)},
        {"null", Type::Map(S), Value::Null(Type::Map(S))},
    };
    for (const auto& c : cases) {
        auto v = decodeJson(c.json, c.type);
        ASSERT_TRUE(v.has_value()) << c.json << ": " << v.error();
        EXPECT_EQ(*v, c.want) << c.json;
    }
    // Where conversion ends: a bool comes only from true, false or those two words as strings,
    // numbers and bools do not convert into each other, and an array is not a string.
    struct Bad {
        const char* json;
        Type type;
        const char* error;
    } bad[] = {
        {"\"yes\"", B, "a bool is required"},
        {"1", B, "a bool is required"},
        {"\"abc\"", N, "a number is required"},
        {"true", N, "a number is required"},
        {"[]", S, "a string is required"},
        {"{}", Type::List(S), "a list is required"},
    };
    for (const auto& c : bad) {
        auto v = decodeJson(c.json, c.type);
        ASSERT_FALSE(v.has_value()) << c.json;
        EXPECT_EQ(v.error(), c.error) << c.json;
    }
}

TEST(Json, ObjectsAndUnknownAttributes) {
    Type block = Type::Object({{"name", S}});
    Type t = Type::Object({{"id", S}, {"size", N}, {"blocks", Type::List(block)}});
    // Holds an attribute the type does not know at two depths: "old" at the top and "legacy"
    // inside a list element.
    const char* stored = R"({"id":"x","old":1,"blocks":[{"name":"a","legacy":true}]})";

    // Without the option an unknown attribute is an error, and the message names the one met
    // first.
    auto strict = decodeJson(stored, t);
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error(), "unsupported attribute \"old\"");

    // The option has to reach nested objects too, or "legacy" would still fail.
    auto lenient = decodeJson(stored, t, {.ignoreUnknownAttributes = true});
    ASSERT_TRUE(lenient.has_value()) << lenient.error();
    EXPECT_EQ(*lenient,
              Value::Object(t, {{"id", Value::String("x")},
                                {"blocks", Value::List(block, {Value::Object(block, {{"name", Value::String("a")}})})}}));
    EXPECT_TRUE(lenient->attr("size")->isNull());  // missing → null

    // The first element is fine, so the path has to point at index 1. The absent "id" and "size"
    // are no error in JSON, whereas the msgpack decoder insists on each attribute.
    auto nested = decodeJson(R"({"blocks":[{"name":"a"},{"nam":"b"}]})", t);
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error(), ".blocks[1]: unsupported attribute \"nam\"");

    auto typed = decodeJson(R"({"blocks":[{"name":{}}]})", t);
    ASSERT_FALSE(typed.has_value());
    EXPECT_EQ(typed.error(), ".blocks[0].name: a string is required");

    // A repeated key is refused; neither value silently wins.
    auto dup = decodeJson(R"({"id":"a","id":"b"})", t);
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error(), "duplicate attribute \"id\"");
}

TEST(Json, DynamicValues) {
    // Here the type comes before the value, and two statements below it comes after: both orders
    // must work, although the value cannot be interpreted until the type is known.
    auto v = decodeJson(R"({"type":["list","number"],"value":[1,2.5]})", D);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(*v, Value::List(N, {Value::Int(1), num("2.5")}));
    // A bare null is a null without a concrete type; inside the wrapper it takes the type given
    // there.
    EXPECT_EQ(*decodeJson("null", D), Value::Null(D));
    EXPECT_EQ(*decodeJson(R"({"value":null,"type":"string"})", D), Value::Null(S));

    // The wrapper must hold "type" and "value" and nothing else. Putting it in an attribute shows
    // that these errors carry the path too, and a value that does not fit its declared type is
    // reported as an ordinary type error.
    Type t = Type::Object({{"any", D}});
    struct Bad {
        const char* json;
        const char* error;
    } bad[] = {
        {R"({"any":"x"})", ".any: a dynamic value must be an object with \"value\" and \"type\""},
        {R"({"any":{"value":"x"}})", ".any: missing \"type\" in a dynamic value"},
        {R"({"any":{"type":"string"}})", ".any: missing \"value\" in a dynamic value"},
        {R"({"any":{"type":"string","value":"x","extra":1}})", ".any: invalid key \"extra\" in a dynamic value"},
        {R"({"any":{"type":"strin","value":"x"}})", ".any: invalid type of a dynamic value: invalid primitive type name \"strin\""},
        {R"({"any":{"type":"bool","value":[]}})", ".any: a bool is required"},
    };
    for (const auto& c : bad) {
        auto r = decodeJson(c.json, t);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.error) << c.json;
    }
}

TEST(Json, CollectionsAndTheirErrors) {
    // A repeated element is merged, not refused, and the result is in the set's canonical order.
    auto set = decodeJson(R"(["b","a","b"])", Type::Set(S));
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(*set, Value::Set(S, {Value::String("a"), Value::String("b")}));

    // A map key appears quoted in the path and a tuple index plain. A repeated map key is an
    // error, unlike a repeated set element.
    struct Bad {
        const char* json;
        Type type;
        const char* error;
    } bad[] = {
        {R"({"a":1,"b":"x"})", Type::Map(N), "[\"b\"]: a number is required"},
        {R"({"a":1,"a":2})", Type::Map(N), "[\"a\"]: duplicate map key"},
        {R"(["x"])", Type::Tuple({S, N}), "a tuple of 2 elements is required (1 given)"},
        {R"(["x",[true]])", Type::Tuple({S, N}), "[1]: a number is required"},
    };
    for (const auto& c : bad) {
        auto r = decodeJson(c.json, c.type);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.error) << c.json;
    }
}

TEST(Json, MalformedInputIsAnError) {
    Type t = Type::Object({{"password", S}, {"n", N}});
    // The password is a recognisable text, so the loop below can look for it in the error
    // messages.
    std::string full = R"({"password":"hunter2-secret","n":12345678901234567890123})";
    ASSERT_TRUE(decodeJson(full, t).has_value());
    // Cuts the text at each position, including in the middle of the password and of the number.
    for (size_t n = 0; n < full.size(); ++n) {
        auto r = decodeJson(std::string_view(full).substr(0, n), t);
        ASSERT_FALSE(r.has_value()) << "prefix of " << n;
        // The message never quotes the input: a stored state holds secrets in clear.
        EXPECT_EQ(r.error().find("hunter"), std::string::npos) << r.error();
    }
    // Among these are text after the value, a leading zero, single quotes, a trailing comma and a
    // byte that is not UTF-8. The exponent 99999 is too large, while 400 is still accepted above.
    for (const char* bad : {"", "{", "{\"n\":1}x", "{\"n\":01}", "{'n':1}", "{\"n\":1,}", "{\"n\":1e99999}",
                            "{\"password\":\"\xff\"}"})
        EXPECT_FALSE(decodeJson(bad, t).has_value()) << bad;

    std::string deep(10000, '[');
    deep += std::string(10000, ']');
    // A bare array is no dynamic value either, but the expected message shows that the depth is
    // what gets reported.
    auto r = decodeJson(deep, D);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("levels deep"), std::string::npos) << r.error();
}

// Found by fuzzing: text that is not UTF-8 (a msgpack str may carry any
// bytes) made the JSON library throw, out of a message or an encoding, and
// the plugin ended. It now shows U+FFFD in place of the broken bytes.
TEST(ValuesCodec, TextThatIsNotUtf8NeverThrows) {
    // A dynamic value: ["string" as type JSON, the single byte 0x88].
    const std::string bytes = std::string("\x92\xc4\x08\"string\"\xa1\x88", 13);
    // The decoder takes the string although its byte is not UTF-8; the replacement happens only
    // when the value is turned into text.
    auto v = decodeMsgpack(bytes, Type::Dynamic());
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->debugString(), "cty.StringVal(\"\xef\xbf\xbd\")");
    // Attribute names can hold such bytes as well, and they end up in the type's JSON.
    Type object = Type::Object({{"bad\xff", Type::String()}});
    EXPECT_EQ(object.toJson(), "[\"object\",{\"bad\xef\xbf\xbd\":\"string\"}]");
    // Only the absence of an exception matters here, so the text just has to be non-empty.
    EXPECT_NE(Value::Object(object, {}).debugString(), "");
    // c3 starts a two-byte character whose second byte is missing, so a single U+FFFD (ef bf bd)
    // takes its place in the path.
    protocol::AttributePath path{{protocol::PathStep::attribute("tags"), protocol::PathStep::key("\xc3")}};
    EXPECT_EQ(path.toString(), "tags[\"\xef\xbf\xbd\"]");
}

}  // namespace
}  // namespace terraform::values
