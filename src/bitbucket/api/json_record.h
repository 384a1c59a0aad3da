// Wire records: plain structs that list their JSON keys once, with the
// omission rule of each key, and are encoded and decoded by the generic code
// below.
//
//   struct Project {
//       std::string Name;
//       bool Public = false;
//       static constexpr auto jsonFields() {
//           return std::tuple{field("name", &Project::name, Omit::Empty), field("public", &Project::isPublic, Omit::Empty)};
//       }
//   };
//
// Encoding writes the keys in the listed order; a key marked Omit::Empty is
// left out when its value is empty, zero or false, while nested records are
// always written, even when empty; maps are written in ascending key order.
// A std::optional member marked Omit::Empty is left out only when it holds
// nothing: an engaged "" or false is written (to clear a value on a server
// whose updates keep the keys a body leaves out).
// Decoding is lenient: unknown keys are ignored, a missing or null key leaves
// the zero value, and a value of the wrong JSON type is an error naming the key.
//
// Every record type the provider decodes is listed in decodedRecords(), so
// that checks over all server records (the fuzz targets, the unit tests) take
// in new types without being told.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "bitbucket/api/json_time.h"
#include "bitbucket/client/client.h"

namespace bitbucket::api {

enum class Omit : uint8_t { Never, Empty };

template <class C, class M>
struct Field {
    const char* key;
    M C::*member;
    Omit omit;
};

template <class C, class M>
constexpr Field<C, M> field(const char* key, M C::*member, Omit omit = Omit::Never) {
    return {key, member, omit};
}

namespace detail {

template <class T>
concept Record = requires { T::jsonFields(); };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
bool isEmpty(const T& v) {
    if constexpr (IsOptional<T>::value) return !v.has_value();
    else if constexpr (std::is_same_v<T, bool>) return !v;
    else if constexpr (std::is_arithmetic_v<T>) return v == T{};
    else if constexpr (std::is_same_v<T, std::string>) return v.empty();
    else if constexpr (IsVector<T>::value || IsMap<T>::value) return v.empty();
    else if constexpr (std::is_same_v<T, nlohmann::json>) return v.is_null();
    else if constexpr (std::is_same_v<T, jsonTime>) return v.isZero();
    else return false;  // nested records are always written
}

template <class T>
nlohmann::ordered_json encodeValue(const T& v);

template <Record R>
nlohmann::ordered_json encodeRecord(const R& r) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& value = r.*(f.member);
                    if (f.omit == Omit::Empty && isEmpty(value)) return;
                    out[f.key] = encodeValue(value);
                }(),
                ...);
        },
        R::jsonFields());
    return out;
}

template <class T>
nlohmann::ordered_json encodeValue(const T& v) {
    if constexpr (Record<T>) {
        return encodeRecord(v);
    } else if constexpr (IsOptional<T>::value) {
        return v ? encodeValue(*v) : nlohmann::ordered_json(nullptr);
    } else if constexpr (IsVector<T>::value) {
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (const auto& e : v) a.push_back(encodeValue(e));
        return a;
    } else if constexpr (IsMap<T>::value) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        for (const auto& [k, e] : v) o[k] = encodeValue(e);  // std::map iterates in ascending byte order
        return o;
    } else if constexpr (std::is_same_v<T, jsonTime>) {
        return nlohmann::ordered_json::parse(v.toJson().dump());
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return nlohmann::ordered_json::parse(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
        return nlohmann::ordered_json(v);
    }
}

inline std::string typeName(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::object: return "object";
        case nlohmann::json::value_t::array: return "array";
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::boolean: return "bool";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: return "number";
        default: return "null";
    }
}

inline std::unexpected<std::string> wrongType(const std::string& path, const char* want, const nlohmann::json& j) {
    return std::unexpected("cannot decode \"" + path + "\": expected " + want + ", got " + typeName(j));
}

template <class T>
std::expected<void, std::string> decodeValue(const nlohmann::json& j, T& out, const std::string& path);

template <Record R>
std::expected<void, std::string> decodeRecord(const nlohmann::json& j, R& out, const std::string& path) {
    if (!j.is_object()) return wrongType(path.empty() ? "." : path, "object", j);
    std::expected<void, std::string> result;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!result) return;
                    auto it = j.find(f.key);
                    if (it == j.end() || it->is_null()) return;
                    std::string sub = path.empty() ? std::string(f.key) : path + "." + f.key;
                    result = decodeValue(*it, out.*(f.member), sub);
                }(),
                ...);
        },
        R::jsonFields());
    return result;
}

template <class T>
std::expected<void, std::string> decodeValue(const nlohmann::json& j, T& out, const std::string& path) {
    if (j.is_null()) return {};
    if constexpr (Record<T>) {
        return decodeRecord(j, out, path);
    } else if constexpr (IsOptional<T>::value) {
        return decodeValue(j, out.emplace(), path);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) return wrongType(path, "string", j);
        out = j.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) return wrongType(path, "bool", j);
        out = j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!j.is_number_integer()) return wrongType(path, "integer", j);
        out = j.get<T>();
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!j.is_number()) return wrongType(path, "number", j);
        out = j.get<T>();
    } else if constexpr (IsVector<T>::value) {
        if (!j.is_array()) return wrongType(path, "array", j);
        out.clear();
        out.resize(j.size());
        for (size_t i = 0; i < j.size(); ++i)
            if (auto r = decodeValue(j[i], out[i], path + "[" + std::to_string(i) + "]"); !r) return r;
    } else if constexpr (IsMap<T>::value) {
        if (!j.is_object()) return wrongType(path, "object", j);
        out.clear();
        for (auto it = j.begin(); it != j.end(); ++it)
            if (auto r = decodeValue(it.value(), out[it.key()], path + "." + it.key()); !r) return r;
    } else if constexpr (std::is_same_v<T, jsonTime>) {
        auto t = jsonTime::fromJson(j);
        if (!t) return std::unexpected("cannot decode \"" + path + "\": " + t.error());
        out = *t;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        out = j;
    } else {
        static_assert(sizeof(T) == 0, "unsupported wire field type");
    }
    return {};
}

// What a JSON text that does not parse is, without quoting any of it (an
// answer may carry secrets).
inline std::string jsonSyntaxError(std::string_view text) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "the answer is empty";
    try {
        nlohmann::json parsed = nlohmann::json::parse(text);
        (void)parsed;
    } catch (const nlohmann::json::parse_error& e) {
        if (e.byte > text.size()) return "the answer is not valid JSON: it ends early, after " + std::to_string(text.size()) + " bytes";
        return "the answer is not valid JSON: syntax error at byte " + std::to_string(e.byte);
    } catch (const std::exception&) {
    }
    return "the answer is not valid JSON";
}

}  // namespace detail

// A record type the provider decodes, with its decoders over parsed JSON (the
// record itself, and a list of records).
struct DecodedRecord {
    const std::type_info* type;
    std::expected<void, std::string> (*decode)(const nlohmann::json&);
    std::expected<void, std::string> (*decodeList)(const nlohmann::json&);
    // The record's C++ name, e.g. "bitbucket::(anonymous namespace)::Project".
    std::string name() const;
};

// Every record type that decodeParsed, decode or decodeList is used with
// anywhere in the program; filled before main runs.
inline std::vector<DecodedRecord>& decodedRecords() {
    static std::vector<DecodedRecord> records;
    return records;
}

namespace detail {

template <Record R>
struct RecordRegistration {
    static std::expected<void, std::string> decodeOne(const nlohmann::json& j) {
        R out{};
        return decodeRecord(j, out, "");
    }
    static std::expected<void, std::string> decodeMany(const nlohmann::json& j) {
        std::vector<R> out;
        return decodeValue(j, out, "");
    }
    static bool add() {
        decodedRecords().push_back({&typeid(R), &decodeOne, &decodeMany});
        return true;
    }
    static inline const bool registered = add();
};

}  // namespace detail

// The JSON text of a record (keys in the listed order).
template <detail::Record R>
std::string encode(const R& record) {
    // Text that is not UTF-8 is sent with U+FFFD in place of the broken bytes.
    return detail::encodeRecord(record).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A record from an already parsed JSON value.
template <detail::Record R>
std::expected<R, std::string> decodeParsed(const nlohmann::json& j) {
    (void)detail::RecordRegistration<R>::registered;
    R out{};
    if (auto r = detail::decodeRecord(j, out, ""); !r) return std::unexpected(r.error());
    return out;
}

// A record from JSON text; text that is not JSON is an error.
template <detail::Record R>
std::expected<R, std::string> decode(std::string_view text) {
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::unexpected(detail::jsonSyntaxError(text));
    return decodeParsed<R>(j);
}

// A record from a server's answer. Errors name the request and say what is
// wrong with the answer: cut off, not JSON (with its media type when that is
// not JSON), or a key of the wrong JSON type.
template <detail::Record R>
std::expected<R, std::string> decode(const client::Response& answer) {
    auto fail = [&](const std::string& why) {
        return std::unexpected("cannot read the answer to " + answer.request + ": " + why);
    };
    if (!answer.bodyError.empty()) return fail(answer.bodyError);
    nlohmann::json j = nlohmann::json::parse(answer.body, nullptr, false);
    if (j.is_discarded()) {
        std::string why = detail::jsonSyntaxError(answer.body);
        std::string type = answer.header("Content-Type");
        if (!type.empty() && type.find("json") == std::string::npos) why += " (Content-Type " + type + ")";
        return fail(why);
    }
    auto record = decodeParsed<R>(j);
    if (!record) return fail(record.error());
    return record;
}

// A list of records from a JSON array (listings that answer with an array).
template <detail::Record R>
std::expected<std::vector<R>, std::string> decodeList(std::string_view text) {
    (void)detail::RecordRegistration<R>::registered;
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::unexpected(detail::jsonSyntaxError(text));
    std::vector<R> out;
    if (auto r = detail::decodeValue(j, out, ""); !r) return std::unexpected(r.error());
    return out;
}

// A list of records from a server's answer that is a JSON array; errors name
// the request and the fault, as decode does.
template <detail::Record R>
std::expected<std::vector<R>, std::string> decodeList(const client::Response& answer) {
    auto fail = [&](const std::string& why) {
        return std::unexpected("cannot read the answer to " + answer.request + ": " + why);
    };
    if (!answer.bodyError.empty()) return fail(answer.bodyError);
    auto list = decodeList<R>(std::string_view(answer.body));
    if (!list) return fail(list.error());
    return list;
}

}  // namespace bitbucket::api::api
