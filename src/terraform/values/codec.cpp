/*
 * Converts typed values to and from msgpack and JSON, with the type steering both directions.
 * Decoding has two stages: a library parser builds a tree (msgpack objects, or the nodes collected
 * by the SAX handler), then a recursive decoder walks tree and type together. The decoders share
 * the path tracker, so a failure deep inside a value is reported with its location, and they
 * return an empty optional up the recursion until the public function turns the stored message
 * into an error. Encoding recurses over value and type and appends to one output string. In both
 * formats a value under a dynamic type travels in a wrapper that also carries its concrete type.
 */
#include "terraform/values/codec.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <msgpack.hpp>
#include <nlohmann/json.hpp>

namespace terraform::values {

namespace {

// Containers nested deeper than this are refused by both decoders; real
// schemas stay far below it and it keeps recursion off the stack's limits.
constexpr size_t kMaxDepth = 128;
// Refinements of an unknown value are small; anything bigger is refused.
constexpr size_t kMaxExtensionPayload = 1024;
// Extension type of an unknown value that carries refinements.
constexpr int8_t kRefinedUnknownExtension = 12;

// ---------------------------------------------------------------- shared helpers

// Appends `s` as a JSON string literal. Bytes that are not valid UTF-8 are
// written as U+FFFD, so the output is always valid JSON.
void appendJsonString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Room for the text and its two quotes; escapes can still make the string grow beyond this.
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    // Bytes from run up to i have been accepted but not yet written. A branch that writes
    // something else must flush first and then move run past the replaced byte, or text would be
    // lost or repeated.
    size_t run = 0;  // start of the pending run of bytes copied unchanged
    auto flush = [&](size_t end) {
        out.append(s.data() + run, end - run);
    };
    while (i < n) {
        unsigned char c = p[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c < 0x80) {
            flush(i);
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xf];
            }
            run = ++i;
            continue;
        }
        // Length of a well-formed UTF-8 sequence starting here, or 0.
        size_t len = 0;
        // True when the byte k places on exists and lies in the given range. The bounds check
        // comes first, so a sequence cut off by the end of the input counts as malformed instead
        // of being read past the end.
        auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
            return i + k < n && p[i + k] >= lo && p[i + k] <= hi;
        };
        // The narrowed second-byte ranges do the real checking: after e0 and f0 they exclude
        // overlong forms, after ed the surrogates, after f4 code points above U+10FFFF. Lead bytes
        // c0, c1 and f5 upwards match no branch and leave len at 0. For example e2 82 ac gives 3.
        if (c >= 0xc2 && c <= 0xdf) len = cont(1) ? 2 : 0;
        else if (c == 0xe0) len = cont(1, 0xa0) && cont(2) ? 3 : 0;
        else if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) len = cont(1) && cont(2) ? 3 : 0;
        else if (c == 0xed) len = cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
        else if (c == 0xf0) len = cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
        else if (c >= 0xf1 && c <= 0xf3) len = cont(1) && cont(2) && cont(3) ? 4 : 0;
        else if (c == 0xf4) len = cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
        if (len != 0) {
            // run stays where it is, so a valid multi-byte character joins the pending run and is
            // copied unescaped.
            i += len;
            continue;
        }
        // One bad byte is replaced at a time and scanning resumes at the next. A truncated e2 82
        // at the end of the input therefore yields two replacement characters, one for each byte.
        flush(i);
        out += "\\ufffd";
        run = ++i;
    }
    flush(n);
    out += '"';
}

// Where in a value a decoder is; formatted only when an error is reported.
// Names point into the input or the type and outlive the decoding.
class Path {
public:
    void attr(std::string_view name) { segs_.push_back({Seg::Attr, name, 0}); }
    void index(size_t i) { segs_.push_back({Seg::Index, {}, i}); }
    void key(std::string_view k) { segs_.push_back({Seg::Key, k, 0}); }
    // Drops the innermost segment. The decoders pop after a child has decoded and leave the path
    // as it is when the child failed, because the message has been formatted by then.
    void pop() { segs_.pop_back(); }

    // ".tags[1]", `.labels["env"]`; empty at the root.
    std::string format() const {
        std::string out;
        for (const auto& s : segs_) {
            switch (s.kind) {
                case Seg::Attr:
                    out += '.';
                    out += s.name;
                    break;
                case Seg::Index:
                    out += '[';
                    out += std::to_string(s.i);
                    out += ']';
                    break;
                case Seg::Key:
                    out += '[';
                    // The key is quoted and escaped, so a key containing a bracket or a quote
                    // cannot be mistaken for path syntax.
                    appendJsonString(out, s.name);
                    out += ']';
                    break;
            }
        }
        return out;
    }

    // Puts the location in front of the message, as in ".tags[1]: a string is required". At the
    // root there is no location, so the message stands alone without a colon.
    std::string error(std::string_view message) const {
        std::string p = format();
        if (p.empty()) return std::string(message);
        return p + ": " + std::string(message);
    }

private:
    // name is used by Attr and Key, i by Index. name is a view, so the string behind it must stay
    // alive and unmoved until the segment is popped or the error has been formatted.
    struct Seg {
        enum Kind : uint8_t { Attr, Index, Key } kind;
        std::string_view name;
        size_t i;
    };
    std::vector<Seg> segs_;
};

// Used for names inside error messages; control characters and invalid UTF-8 in an input name come
// out escaped or replaced.
std::string jsonQuoted(std::string_view s) {
    std::string out;
    appendJsonString(out, s);
    return out;
}

std::string requiredMessage(const Type& t) {
    switch (t.kind()) {
        case Type::Kind::String: return "a string is required";
        case Type::Kind::Number: return "a number is required";
        case Type::Kind::Bool: return "a bool is required";
        case Type::Kind::List: return "a list is required";
        case Type::Kind::Set: return "a set is required";
        case Type::Kind::Map: return "a map is required";
        case Type::Kind::Object: return "an object is required";
        case Type::Kind::Tuple: return "a tuple is required";
        case Type::Kind::Dynamic: return "a value is required";
    }
    // Covers a kind that matches none of the cases, so the function returns a message on that path
    // too.
    return "a value is required";
}

// Number text in place of a number: only text that is a number is accepted;
// "number out of range" is kept as the more telling message.
std::expected<Number, std::string> numberFromText(std::string_view text) {
    auto n = Number::parse(text);
    // The prefix comparison depends on the wording of the error from Number::parse. If that
    // wording changes, out-of-range numbers fall back to the general message.
    if (!n && !n.error().starts_with("number out of range")) return std::unexpected(std::string("a number is required"));
    return n;
}

std::string tupleLengthMessage(size_t want, size_t given) {
    return "a tuple of " + std::to_string(want) + " elements is required (" + std::to_string(given) + " given)";
}

std::string firstMissingAttribute(const Type& t, const std::map<std::string, Value>& have) {
    // Attributes are visited in the order of the type's map, so the same input names the same
    // attribute each time. An empty result means that nothing is missing.
    for (const auto& [name, at] : t.attributes())
        if (!have.contains(name)) return name;
    return {};
}

// ---------------------------------------------------------------- msgpack decoding

// str, bin and ext payloads point into the input instead of being copied.
bool referenceInput(msgpack::type::object_type, std::size_t, void*) { return true; }

// The same length serves as the limit for array, map, str, bin and ext sizes. A five-byte input
// whose header announces 4294967295 array elements is refused because the count exceeds 5, before
// storage for the elements is set aside.
msgpack::unpack_limit limitsFor(size_t len) {
    // Every element takes at least one byte, so no count may exceed the
    // input length; this bounds what the parser allocates for a header.
    return msgpack::unpack_limit(len, len, len, len, len, kMaxDepth);
}

// Translates parser exceptions into messages. The order of the tests matters: depth_size_overflow
// derives from size_overflow, so testing the base class first would report deep nesting as a bad
// length.
std::string unpackErrorMessage(const std::exception& e) {
    if (dynamic_cast<const msgpack::insufficient_bytes*>(&e)) return "msgpack data ends early";
    if (dynamic_cast<const msgpack::depth_size_overflow*>(&e))
        return "value nested more than " + std::to_string(kMaxDepth) + " levels deep";
    if (dynamic_cast<const msgpack::size_overflow*>(&e)) return "msgpack length exceeds the data";
    if (dynamic_cast<const msgpack::parse_error*>(&e)) return "invalid msgpack data";
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "msgpack value too large";
    return std::string("invalid msgpack data: ") + e.what();
}

class MsgpackDecoder {
public:
    // Decodes o as a value of type t and calls itself for children. An empty result means that
    // error() holds the message, and callers pass it up without adding to it.
    std::optional<Value> decode(const msgpack::object& o, const Type& t) {
        using OT = msgpack::type::object_type;
        // Nil and extensions are handled before the kind is looked at, so null and unknown are
        // accepted for a type of any kind. Under a dynamic type they need no wrapper and take the
        // dynamic type itself.
        if (o.type == OT::NIL) return Value::Null(t);
        if (o.type == OT::EXT) {
            if (!checkUnknown(o.via.ext)) return std::nullopt;
            return Value::Unknown(t);
        }
        switch (t.kind()) {
            case Type::Kind::Dynamic: return decodeDynamic(o);
            case Type::Kind::String:
                // The bytes are copied into a new string here, because o merely points into the
                // input, which the resulting value may outlive.
                if (o.type == OT::STR) return Value::String(std::string(o.via.str.ptr, o.via.str.size));
                if (o.type == OT::BIN) return Value::String(std::string(o.via.bin.ptr, o.via.bin.size));
                return fail(requiredMessage(t));
            case Type::Kind::Number: return decodeNumber(o, t);
            case Type::Kind::Bool:
                if (o.type == OT::BOOLEAN) return Value::Bool(o.via.boolean);
                return fail(requiredMessage(t));
            case Type::Kind::List:
            case Type::Kind::Set: {
                if (o.type != OT::ARRAY) return fail(requiredMessage(t));
                std::vector<Value> elems;
                // The count comes from the input, but limitsFor has already held it to the input
                // length, so a forged header cannot make this reservation huge.
                elems.reserve(o.via.array.size);
                for (uint32_t i = 0; i < o.via.array.size; ++i) {
                    path_.index(i);
                    auto e = decode(o.via.array.ptr[i], t.element());
                    if (!e) return std::nullopt;
                    path_.pop();
                    elems.push_back(std::move(*e));
                }
                // Lists and sets have the same wire form; the type alone decides which one is
                // built.
                if (t.kind() == Type::Kind::List) return Value::List(t.element(), std::move(elems));
                return Value::Set(t.element(), std::move(elems));
            }
            case Type::Kind::Tuple: {
                if (o.type != OT::ARRAY) return fail(requiredMessage(t));
                const auto& types = t.elements();
                // Types and elements are indexed together below, so the lengths must agree before
                // the loop starts.
                if (o.via.array.size != types.size()) return fail(tupleLengthMessage(types.size(), o.via.array.size));
                std::vector<Value> elems;
                elems.reserve(types.size());
                for (size_t i = 0; i < types.size(); ++i) {
                    path_.index(i);
                    auto e = decode(o.via.array.ptr[i], types[i]);
                    if (!e) return std::nullopt;
                    path_.pop();
                    elems.push_back(std::move(*e));
                }
                return Value::Tuple(std::move(elems));
            }
            case Type::Kind::Map: {
                if (o.type != OT::MAP) return fail(requiredMessage(t));
                std::map<std::string, Value> entries;
                for (uint32_t i = 0; i < o.via.map.size; ++i) {
                    const auto& kv = o.via.map.ptr[i];
                    auto k = keyOf(kv.key);
                    if (!k) return fail("map keys must be strings");
                    // The segment stays in place through the duplicate test, so that error names
                    // the key: .labels["env"]: duplicate map key.
                    path_.key(*k);
                    auto e = decode(kv.val, t.element());
                    if (!e) return std::nullopt;
                    // emplace does not replace an existing entry, so a false second means the key
                    // was seen before; the whole value is then refused instead of one entry
                    // winning silently.
                    if (!entries.emplace(std::string(*k), std::move(*e)).second) return fail("duplicate map key");
                    path_.pop();
                }
                return Value::Map(t.element(), std::move(entries));
            }
            case Type::Kind::Object: {
                if (o.type != OT::MAP) return fail(requiredMessage(t));
                const auto& attrs = t.attributes();
                std::map<std::string, Value> values;
                for (uint32_t i = 0; i < o.via.map.size; ++i) {
                    const auto& kv = o.via.map.ptr[i];
                    auto k = keyOf(kv.key);
                    if (!k) return fail("object attribute names must be strings");
                    std::string name(*k);
                    auto at = attrs.find(name);
                    if (at == attrs.end()) return fail("unsupported attribute " + jsonQuoted(name));
                    // The path takes the name from the type's map and not from the local copy,
                    // which is moved from below while the type's key stays put.
                    path_.attr(at->first);
                    auto e = decode(kv.val, at->second);
                    if (!e) return std::nullopt;
                    path_.pop();
                    // The path was popped before this test, so the error is located at the
                    // enclosing object and the message names the attribute. It quotes at->first
                    // because name may already have been moved from.
                    if (!values.emplace(std::move(name), std::move(*e)).second)
                        return fail("duplicate attribute " + jsonQuoted(at->first));
                }
                // Names outside the type and duplicates were refused in the loop, so equal sizes
                // prove that each attribute is present. With attributes a and b and the input {a:
                // 1}, the sizes are 1 and 2 and b is reported. An attribute sent as nil counts as
                // present.
                if (values.size() != attrs.size())
                    return fail("attribute " + jsonQuoted(firstMissingAttribute(t, values)) + " is required");
                return Value::Object(t, std::move(values));
            }
        }
        return fail(requiredMessage(t));
    }

    const std::string& error() const { return error_; }

private:
    // Records the message with the current path and returns nullopt, so a caller can write return
    // fail(...). It must run while the names in the path are still alive, which holds because it
    // is called at the point of failure, before the recursion unwinds.
    std::nullopt_t fail(std::string_view message) {
        error_ = path_.error(message);
        return std::nullopt;
    }

    // Accepts str and bin keys alike and returns a view into the input without copying; any other
    // key type gives an empty result, and the caller words the error.
    static std::optional<std::string_view> keyOf(const msgpack::object& k) {
        if (k.type == msgpack::type::STR) return std::string_view(k.via.str.ptr, k.via.str.size);
        if (k.type == msgpack::type::BIN) return std::string_view(k.via.bin.ptr, k.via.bin.size);
        return std::nullopt;
    }

    // Any extension with a 0 or 1 byte payload is a plain unknown; type 12
    // carries a map of refinements, which are checked for shape and dropped.
    bool checkUnknown(const msgpack::object_ext& ext) {
        if (ext.size <= 1) return true;
        // Tested before the extension type, so an oversized payload is refused with this message
        // whatever its type.
        if (ext.size > kMaxExtensionPayload) {
            fail("unknown value refinements longer than " + std::to_string(kMaxExtensionPayload) + " bytes");
            return false;
        }
        if (ext.type() != kRefinedUnknownExtension) {
            fail("unsupported msgpack extension type " + std::to_string(ext.type()));
            return false;
        }
        // The payload is msgpack in its own right and is parsed with limits taken from its own
        // size. Exceptions are caught here so that fail can attach the path; if they escaped to
        // decodeMsgpack, the message would lose its location.
        try {
            size_t off = 0;
            auto oh = msgpack::unpack(ext.data(), ext.size, off, referenceInput, nullptr, limitsFor(ext.size));
            // The off comparison refuses bytes left over after the map. The parsed map is
            // discarded, and decode returns a plain unknown of the expected type.
            if (oh.get().type == msgpack::type::MAP && off == ext.size) return true;
        } catch (const std::exception&) {
        }
        fail("invalid unknown value refinements");
        return false;
    }

    std::optional<Value> decodeNumber(const msgpack::object& o, const Type& t) {
        using OT = msgpack::type::object_type;
        switch (o.type) {
            // Integers are read from the 64-bit members and do not pass through a double, which
            // could not hold a value such as 9007199254740993 exactly.
            case OT::POSITIVE_INTEGER: return Value::NumberVal(Number::fromUint(o.via.u64));
            case OT::NEGATIVE_INTEGER: return Value::NumberVal(Number::fromInt(o.via.i64));
            case OT::FLOAT32:
            case OT::FLOAT64: {
                // msgpack stores both float widths in f64 once unpacked, so one branch serves
                // both.
                auto n = Number::fromDouble(o.via.f64);
                if (!n) return fail("a number is required (NaN given)");
                return Value::NumberVal(std::move(*n));
            }
            // Reads back what packNumber writes for numbers that fit neither an integer nor a
            // double, for example the text 0.1.
            case OT::STR: {
                auto n = numberFromText(std::string_view(o.via.str.ptr, o.via.str.size));
                if (!n) return fail(n.error());
                return Value::NumberVal(std::move(*n));
            }
            default: return fail(requiredMessage(t));
        }
    }

    // [type JSON, value encoded with that type]
    std::optional<Value> decodeDynamic(const msgpack::object& o) {
        using OT = msgpack::type::object_type;
        if (o.type != OT::ARRAY || o.via.array.size != 2)
            return fail("a dynamic value must be a two-element array of type and value");
        const auto& tj = o.via.array.ptr[0];
        std::string_view text;
        if (tj.type == OT::BIN) text = std::string_view(tj.via.bin.ptr, tj.via.bin.size);
        else if (tj.type == OT::STR) text = std::string_view(tj.via.str.ptr, tj.via.str.size);
        else return fail("the type of a dynamic value must be its type JSON");
        // The type lives in this frame, and paths built below may point at its attribute names.
        // That is sound because a failure is formatted inside the nested decode, before this
        // function returns.
        auto type = Type::fromJson(text);
        if (!type) return fail("invalid type of a dynamic value: " + type.error());
        // No path segment is added for the wrapper, so an error inside reads as if the value stood
        // there directly. The type may itself contain dynamic parts; each wrapper uses up a level
        // of array nesting, so the parser's depth limit bounds this recursion too.
        return decode(o.via.array.ptr[1], *type);
    }

    Path path_;
    std::string error_;
};

// ---------------------------------------------------------------- msgpack encoding

struct StringBuffer {
    // A reference, so the string given to the encoder must outlive it. write is the one operation
    // msgpack::packer needs from its stream.
    std::string& out;
    void write(const char* p, size_t n) { out.append(p, n); }
};

class MsgpackEncoder {
public:
    explicit MsgpackEncoder(std::string& out) : buf_{out}, pk_(buf_) {}

    // Writes v as type t, children included. The tests run in a fixed order: wrapper first, then
    // unknown, then null, and the content accessors last, once v is known to have content.
    void encode(const Value& v, const Type& t) {
        if (t.kind() == Type::Kind::Dynamic && v.type().kind() != Type::Kind::Dynamic) {
            // The receiver learns the value's type from the wrapper, so nulls
            // and unknowns of a concrete type keep that type too.
            std::string tj = v.type().toJson();
            pk_.pack_array(2);
            pk_.pack_bin(static_cast<uint32_t>(tj.size()));
            pk_.pack_bin_body(tj.data(), static_cast<uint32_t>(tj.size()));
            // Passing the value's own type makes the wrapper test fail on the second entry, so a
            // value is wrapped once.
            encode(v, v.type());
            return;
        }
        if (v.isUnknown()) {
            // A one-byte extension of type 0 holding a zero byte. The length is given explicitly
            // because the literal contains zero bytes, at which a C string would end. checkUnknown
            // reads it back as a plain unknown.
            buf_.write("\xd4\x00\x00", 3);
            return;
        }
        // Past the wrapper test, a dynamic t means that the value's own type is dynamic as well,
        // so there is no concrete content to write.
        if (v.isNull() || t.kind() == Type::Kind::Dynamic) {
            pk_.pack_nil();
            return;
        }
        // A value that does not match the type is written in its own
        // shape; the receiver reports the mismatch with its path.
        const Type& shape = v.type().kind() == t.kind() ? t : v.type();
        switch (shape.kind()) {
            case Type::Kind::String: packStr(v.asString()); return;
            case Type::Kind::Number: packNumber(v.asNumber()); return;
            case Type::Kind::Bool:
                if (v.asBool()) pk_.pack_true();
                else pk_.pack_false();
                return;
            case Type::Kind::List:
            case Type::Kind::Set:
                pk_.pack_array(static_cast<uint32_t>(v.elements().size()));
                for (const auto& e : v.elements()) encode(e, shape.element());
                return;
            case Type::Kind::Tuple: {
                const auto& types = shape.elements();
                const auto& elems = v.elements();
                pk_.pack_array(static_cast<uint32_t>(elems.size()));
                // The header announced elems.size() elements, so that many must follow. Those
                // beyond the type's length are written with their own type.
                for (size_t i = 0; i < elems.size(); ++i) encode(elems[i], i < types.size() ? types[i] : elems[i].type());
                return;
            }
            case Type::Kind::Map:
                pk_.pack_map(static_cast<uint32_t>(v.entries().size()));
                for (const auto& [k, e] : v.entries()) {
                    packStr(k);
                    encode(e, shape.element());
                }
                return;
            case Type::Kind::Object: {
                // Every attribute of the type, in byte-wise key order (the
                // order of both maps); absent ones as null.
                const auto& attrs = shape.attributes();
                const auto& entries = v.entries();
                pk_.pack_map(static_cast<uint32_t>(attrs.size()));
                // Merges two sorted maps in one pass. With attributes a, b, c and entries a, c,
                // the iterator waits at c while b is written as nil. Entries the type does not
                // know are skipped, which keeps the number of pairs equal to the header's count.
                auto it = entries.begin();
                for (const auto& [name, at] : attrs) {
                    while (it != entries.end() && it->first < name) ++it;
                    packStr(name);
                    if (it != entries.end() && it->first == name) encode(it->second, at);
                    else pk_.pack_nil();
                }
                return;
            }
            case Type::Kind::Dynamic: pk_.pack_nil(); return;
        }
    }

private:
    void packStr(std::string_view s) {
        pk_.pack_str(static_cast<uint32_t>(s.size()));
        pk_.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
    }

    void packNumber(const Number& n) {
        // Tries the forms in order: 5 goes out as an integer, 9223372036854775808 as unsigned
        // because it is one above the signed maximum, 0.5 as a double, and 0.1 as text because no
        // double equals it. decodeNumber accepts all four forms.
        if (auto i = n.toInt64()) {
            pk_.pack_int64(*i);  // smallest form; unsigned codes for non-negative values
        } else if (auto u = n.toUint64()) {
            pk_.pack_uint64(*u);
        } else if (auto d = mayBeExactDouble(n) ? n.exactDouble() : std::nullopt) {
            pk_.pack_double(*d);  // also ±infinity
        } else {
            packStr(n.text());
        }
    }

    // A fraction with a binary denominator ends in the digit 5 when written
    // in decimal; any other fraction, such as 0.1, skips the costly exact
    // conversion.
    static bool mayBeExactDouble(const Number& n) { return n.isInteger() || n.isInfinite() || n.text().back() == '5'; }

    // Must stay declared before pk_, which is constructed from it; members are initialised in
    // declaration order.
    StringBuffer buf_;
    msgpack::packer<StringBuffer> pk_;
};

// ---------------------------------------------------------------- JSON decoding

// The JSON parser's float type is long double so that numbers up to about
// 1e4932 pass its range check; the number text is what is kept, exactly.
using SaxJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, long double>;

// A parsed JSON document: numbers keep their text, object members their order.
struct JsonNode {
    enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
    // Decides which of the other fields carry meaning; the rest keep their defaults.
    Kind kind = Kind::Null;
    bool b = false;
    std::string text;               // string contents, or the number's text
    std::vector<JsonNode> items;    // array elements, object member values
    std::vector<std::string> keys;  // object member names, parallel to items
};

// Receives the parser's SAX events and builds the tree under root. A callback that returns false
// stops the parse, and error then says why if the handler set a reason.
class JsonTreeBuilder {
public:
    using number_integer_t = SaxJson::number_integer_t;
    using number_unsigned_t = SaxJson::number_unsigned_t;
    using number_float_t = SaxJson::number_float_t;
    using string_t = SaxJson::string_t;
    using binary_t = SaxJson::binary_t;

    // stack_ holds pointers to this node and to nodes beneath it, so the builder must not be moved
    // or copied during a parse.
    JsonNode root;
    std::string error;

    bool null() {
        add(JsonNode::Kind::Null);
        return true;
    }
    bool boolean(bool v) {
        add(JsonNode::Kind::Bool).b = v;
        return true;
    }
    // The parser hands over integers that fit 64 bits as numbers, and turning them back into text
    // loses nothing. Larger integers arrive through number_float with their original text.
    bool number_integer(number_integer_t v) {
        add(JsonNode::Kind::Number).text = std::to_string(v);
        return true;
    }
    bool number_unsigned(number_unsigned_t v) {
        add(JsonNode::Kind::Number).text = std::to_string(v);
        return true;
    }
    // The converted value is ignored because rounding would already have changed it; 0.1 is kept
    // as the text 0.1.
    bool number_float(number_float_t, const string_t& text) {
        add(JsonNode::Kind::Number).text = text;
        return true;
    }
    bool string(string_t& v) {
        add(JsonNode::Kind::String).text = std::move(v);
        return true;
    }
    // JSON text has no binary values. error stays empty here, so decodeJson would use its general
    // message.
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JsonNode::Kind::Object); }
    // The parser reports a key before its value, so keys is one longer than items until the value
    // is added, and the two match again when the object ends. Duplicate names are kept for the
    // decoder to judge.
    bool key(string_t& k) {
        stack_.back()->keys.push_back(std::move(k));
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(JsonNode::Kind::Array); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        // The parser's own message quotes the input around the fault, which
        // may be a secret from a stored state; only the position is reported.
        error = "invalid JSON: syntax error at byte " + std::to_string(position);
        return false;
    }

private:
    // Places a node in the innermost open container, or fills root when none is open. The
    // reference is good until the next node is added to the same container, so callers use it at
    // once.
    JsonNode& add(JsonNode::Kind kind) {
        JsonNode* n = &root;
        if (!stack_.empty()) n = &stack_.back()->items.emplace_back();
        n->kind = kind;
        return *n;
    }
    bool open(JsonNode::Kind kind) {
        // Counts the containers already open: the 129th nested one is refused, while scalars
        // inside the 128th still pass. Since the tree can be no deeper, this also bounds the
        // recursion of writeJsonNode and JsonDecoder.
        if (stack_.size() >= kMaxDepth) {
            error = "JSON nested more than " + std::to_string(kMaxDepth) + " levels deep";
            return false;
        }
        // Only the innermost open container grows, so pointers to the
        // enclosing ones stay valid.
        stack_.push_back(&add(kind));
        return true;
    }

    // Open containers from outermost to innermost. The pointers do not own the nodes, which belong
    // to root.
    std::vector<JsonNode*> stack_;
};

// Turns a parsed subtree back into compact JSON text, needed because Type::fromJson takes text.
// Number text and member order are kept as parsed.
void writeJsonNode(const JsonNode& n, std::string& out) {
    switch (n.kind) {
        case JsonNode::Kind::Null: out += "null"; return;
        case JsonNode::Kind::Bool: out += n.b ? "true" : "false"; return;
        case JsonNode::Kind::Number: out += n.text; return;
        case JsonNode::Kind::String: appendJsonString(out, n.text); return;
        case JsonNode::Kind::Array:
            out += '[';
            for (size_t i = 0; i < n.items.size(); ++i) {
                if (i) out += ',';
                writeJsonNode(n.items[i], out);
            }
            out += ']';
            return;
        case JsonNode::Kind::Object:
            out += '{';
            for (size_t i = 0; i < n.items.size(); ++i) {
                if (i) out += ',';
                appendJsonString(out, n.keys[i]);
                out += ':';
                writeJsonNode(n.items[i], out);
            }
            out += '}';
            return;
    }
}

class JsonDecoder {
public:
    explicit JsonDecoder(JsonDecodeOptions options) : options_(options) {}

    // Takes the node by mutable reference because string contents are moved into the result; a
    // tree can therefore be decoded once. An empty result means that error() holds the message.
    std::optional<Value> decode(JsonNode& n, const Type& t) {
        using K = JsonNode::Kind;
        if (n.kind == K::Null) return Value::Null(t);
        switch (t.kind()) {
            case Type::Kind::Dynamic: return decodeDynamic(n);
            case Type::Kind::String:
                if (n.kind == K::String) return Value::String(std::move(n.text));
                // Booleans and numbers are converted when a string is wanted, whereas the msgpack
                // decoder accepts just str and bin there.
                if (n.kind == K::Bool) return Value::String(n.b ? "true" : "false");
                if (n.kind == K::Number) {
                    // Parsing first refuses numbers out of range and gives the string Number's own
                    // text form instead of the spelling used in the input.
                    auto num = Number::parse(n.text);
                    if (!num) return fail(num.error());
                    return Value::String(num->text());
                }
                return fail(requiredMessage(t));
            case Type::Kind::Number: {
                // Strings are let through as well, so "5" is accepted as 5. That includes the
                // quoted text encodeJsonValue writes for infinity.
                if (n.kind != K::Number && n.kind != K::String) return fail(requiredMessage(t));
                auto num = numberFromText(n.text);
                if (!num) return fail(num.error());
                return Value::NumberVal(std::move(*num));
            }
            case Type::Kind::Bool:
                if (n.kind == K::Bool) return Value::Bool(n.b);
                // The match is exact; "True", "1" and the number 1 are all refused.
                if (n.kind == K::String && n.text == "true") return Value::Bool(true);
                if (n.kind == K::String && n.text == "false") return Value::Bool(false);
                return fail(requiredMessage(t));
            case Type::Kind::List:
            case Type::Kind::Set: {
                if (n.kind != K::Array) return fail(requiredMessage(t));
                std::vector<Value> elems;
                elems.reserve(n.items.size());
                for (size_t i = 0; i < n.items.size(); ++i) {
                    path_.index(i);
                    auto e = decode(n.items[i], t.element());
                    if (!e) return std::nullopt;
                    path_.pop();
                    elems.push_back(std::move(*e));
                }
                if (t.kind() == Type::Kind::List) return Value::List(t.element(), std::move(elems));
                return Value::Set(t.element(), std::move(elems));
            }
            case Type::Kind::Tuple: {
                if (n.kind != K::Array) return fail(requiredMessage(t));
                const auto& types = t.elements();
                if (n.items.size() != types.size()) return fail(tupleLengthMessage(types.size(), n.items.size()));
                std::vector<Value> elems;
                elems.reserve(types.size());
                for (size_t i = 0; i < types.size(); ++i) {
                    path_.index(i);
                    auto e = decode(n.items[i], types[i]);
                    if (!e) return std::nullopt;
                    path_.pop();
                    elems.push_back(std::move(*e));
                }
                return Value::Tuple(std::move(elems));
            }
            case Type::Kind::Map: {
                if (n.kind != K::Object) return fail(requiredMessage(t));
                std::map<std::string, Value> entries;
                for (size_t i = 0; i < n.items.size(); ++i) {
                    path_.key(n.keys[i]);
                    auto e = decode(n.items[i], t.element());
                    if (!e) return std::nullopt;
                    // The key is copied and not moved, because the path still holds a view of it
                    // and the duplicate error has to print it.
                    if (!entries.emplace(n.keys[i], std::move(*e)).second) return fail("duplicate map key");
                    path_.pop();
                }
                return Value::Map(t.element(), std::move(entries));
            }
            case Type::Kind::Object: {
                if (n.kind != K::Object) return fail(requiredMessage(t));
                const auto& attrs = t.attributes();
                std::map<std::string, Value> values;
                for (size_t i = 0; i < n.items.size(); ++i) {
                    const std::string& name = n.keys[i];
                    auto at = attrs.find(name);
                    if (at == attrs.end()) {
                        // Skipped before the path grows and before decoding, so the ignored
                        // member's value is not checked against any type, and repeating its name
                        // is no error. It must still be well-formed JSON.
                        if (options_.ignoreUnknownAttributes) continue;
                        return fail("unsupported attribute " + jsonQuoted(name));
                    }
                    path_.attr(at->first);
                    auto e = decode(n.items[i], at->second);
                    if (!e) return std::nullopt;
                    path_.pop();
                    if (!values.emplace(name, std::move(*e)).second) return fail("duplicate attribute " + jsonQuoted(name));
                }
                // Unlike in the msgpack decoder, there is no completeness test here: {} is
                // accepted for an object type that has attributes.
                return Value::Object(t, std::move(values));  // missing attributes are null
            }
        }
        return fail(requiredMessage(t));
    }

    const std::string& error() const { return error_; }

private:
    std::nullopt_t fail(std::string_view message) {
        error_ = path_.error(message);
        return std::nullopt;
    }

    // {"value": <value>, "type": <type JSON>}
    std::optional<Value> decodeDynamic(JsonNode& n) {
        if (n.kind != JsonNode::Kind::Object) return fail("a dynamic value must be an object with \"value\" and \"type\"");
        // Both members are located before either is decoded, because "type" may come after "value"
        // and the value cannot be read without it.
        JsonNode* value = nullptr;
        JsonNode* type = nullptr;
        for (size_t i = 0; i < n.items.size(); ++i) {
            const std::string& k = n.keys[i];
            // Picks the pointer to fill from the key. An unknown key selects nothing, and a
            // pointer that is already set reveals a repeated key.
            JsonNode** slot = k == "value" ? &value : k == "type" ? &type : nullptr;
            if (!slot) return fail("invalid key " + jsonQuoted(k) + " in a dynamic value");
            if (*slot) return fail("duplicate key " + jsonQuoted(k) + " in a dynamic value");
            *slot = &n.items[i];
        }
        if (!type) return fail("missing \"type\" in a dynamic value");
        if (!value) return fail("missing \"value\" in a dynamic value");
        std::string typeJson;
        writeJsonNode(*type, typeJson);
        auto t = Type::fromJson(typeJson);
        if (!t) return fail("invalid type of a dynamic value: " + t.error());
        // A null value still gets the concrete type: with "value" null, decode returns a null of
        // *t and not of the dynamic type.
        return decode(*value, *t);
    }

    // Governs unknown attributes at each level of the value, including those inside dynamic
    // values.
    JsonDecodeOptions options_;
    Path path_;
    std::string error_;
};

// ---------------------------------------------------------------- JSON encoding

void encodeJsonValue(const Value& v, const Type& t, std::string& out) {
    if (t.kind() == Type::Kind::Dynamic && v.type().kind() != Type::Kind::Dynamic) {
        out += "{\"value\":";
        // Re-entering with the value's own type writes the bare content without a second wrapper.
        // An unknown of a concrete type becomes null here but keeps its type next to it.
        encodeJsonValue(v, v.type(), out);
        out += ",\"type\":";
        out += v.type().toJson();
        out += '}';
        return;
    }
    // An unknown does not survive a round trip through JSON; it reads back as null.
    if (!v.isKnown() || t.kind() == Type::Kind::Dynamic) {
        out += "null";  // JSON has no unknowns
        return;
    }
    // When the kinds differ, the value's own type drives the output, so the accessors below match
    // what the value holds. A string under a list type is written as a plain string.
    const Type& shape = v.type().kind() == t.kind() ? t : v.type();
    switch (shape.kind()) {
        case Type::Kind::String: appendJsonString(out, v.asString()); return;
        case Type::Kind::Number: {
            const Number& n = v.asNumber();
            // JSON numbers cannot be infinite; the text form reads back.
            if (n.isInfinite()) appendJsonString(out, n.text());
            else out += n.text();
            return;
        }
        case Type::Kind::Bool: out += v.asBool() ? "true" : "false"; return;
        case Type::Kind::List:
        case Type::Kind::Set:
        case Type::Kind::Tuple: {
            const auto& elems = v.elements();
            const auto& types = shape.elements();
            out += '[';
            for (size_t i = 0; i < elems.size(); ++i) {
                if (i) out += ',';
                // Lists and sets have one element type, tuples one for each position. A tuple
                // element beyond the type's length is written with its own type, so no element is
                // dropped.
                const Type& et = shape.kind() != Type::Kind::Tuple ? shape.element()
                                 : i < types.size()                 ? types[i]
                                                                    : elems[i].type();
                encodeJsonValue(elems[i], et, out);
            }
            out += ']';
            return;
        }
        case Type::Kind::Map: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.entries()) {
                if (!first) out += ',';
                first = false;
                appendJsonString(out, k);
                out += ':';
                encodeJsonValue(e, shape.element(), out);
            }
            out += '}';
            return;
        }
        case Type::Kind::Object: {
            const auto& entries = v.entries();
            // The same sorted merge as in MsgpackEncoder: one forward pass, null for attributes
            // without an entry, and entries foreign to the type left out.
            auto it = entries.begin();
            out += '{';
            bool first = true;
            for (const auto& [name, at] : shape.attributes()) {
                if (!first) out += ',';
                first = false;
                appendJsonString(out, name);
                out += ':';
                while (it != entries.end() && it->first < name) ++it;
                if (it != entries.end() && it->first == name) encodeJsonValue(it->second, at, out);
                else out += "null";
            }
            out += '}';
            return;
        }
        case Type::Kind::Dynamic: out += "null"; return;
    }
}

}  // namespace

// ---------------------------------------------------------------- public API

std::expected<Value, std::string> decodeMsgpack(std::string_view bytes, const Type& type) {
    // Gives empty input a message of its own instead of the one for data that ends early.
    if (bytes.empty()) return std::unexpected(std::string("msgpack data is empty"));
    try {
        size_t off = 0;
        // The unpacked strings are views into bytes, which must stay valid while oh is in use. off
        // receives the number of bytes consumed, so {01 02} leaves it at 1 and the second byte is
        // reported as surplus.
        auto oh = msgpack::unpack(bytes.data(), bytes.size(), off, referenceInput, nullptr, limitsFor(bytes.size()));
        if (off != bytes.size())
            return std::unexpected("unexpected data after the msgpack value at byte " + std::to_string(off));
        // A new decoder for each call: after a failure its path still holds the segments of the
        // failed position.
        MsgpackDecoder decoder;
        auto v = decoder.decode(oh.get(), type);
        if (!v) return std::unexpected(decoder.error());
        return std::move(*v);
    } catch (const std::exception& e) {
        // Also catches exceptions thrown while values are being built, such as a failed
        // allocation, so they reach the caller as an error string.
        return std::unexpected(unpackErrorMessage(e));
    }
}

std::string encodeMsgpack(const Value& v, const Type& type) {
    std::string out;
    MsgpackEncoder encoder(out);
    encoder.encode(v, type);
    return out;
}

std::expected<Value, std::string> decodeJson(std::string_view json, const Type& type, JsonDecodeOptions options) {
    try {
        JsonTreeBuilder builder;
        const char* begin = json.data();
        // The parser checks the whole input, so text after the first complete value counts as a
        // syntax error.
        bool ok = SaxJson::sax_parse(begin, begin + json.size(), &builder);
        // The builder has a message for syntax errors and excessive nesting; the general text
        // covers a stop without one.
        if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
        JsonDecoder decoder(options);
        auto v = decoder.decode(builder.root, type);
        if (!v) return std::unexpected(decoder.error());
        return std::move(*v);
    } catch (const std::exception&) {
        // The exception's own text is left out, in keeping with parse_error, because it could
        // quote the input.
        return std::unexpected(std::string("invalid JSON"));
    }
}

std::string encodeJson(const Value& v, const Type& type) {
    std::string out;
    encodeJsonValue(v, type, out);
    return out;
}

}  // namespace terraform::values
