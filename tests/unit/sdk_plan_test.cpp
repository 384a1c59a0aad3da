// Planning of the schema-based engine: attribute flags × (configuration,
// prior state) → planned value, requires-replace and the no-change answer.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "terraform/sdk/plan.h"
#include "terraform/sdk/resource_data.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace sdk_plan_test {

using namespace terraform::sdk;
using terraform::values::Type;
using terraform::values::Value;

// The Dynamic type sets this value apart from a typed null such as N(str), which as a prior would
// mean an existing resource whose attribute is null.
const Value kAbsent = Value::Null(Type::Dynamic());  // marks "create" (no prior)

// One planning scenario. run() reads only the schema, prior and config, plus the name for its
// failure message; the last three members are expectations checked by the table test, so tests
// that call run() directly fill them with placeholders.
struct Case {
    const char* name;
    Schema schema;
    Value prior;   // kAbsent: create
    Value config;  // the attribute's configured value
    Value want;    // planned value of the attribute (ignored when noChange)
    bool noChange;
    bool replace;
};

Value U(Type t) { return Value::Unknown(std::move(t)); }
Value N(Type t) { return Value::Null(std::move(t)); }
Value S(const char* s) { return Value::String(s); }
// The same items can become a list or a set, which lets two table rows differ only in whether
// order counts.
Value StrList(std::vector<std::string> items, bool set = false) {
    std::vector<Value> v;
    for (auto& i : items) v.push_back(Value::String(i));
    return set ? Value::Set(Type::String(), v) : Value::List(Type::String(), v);
}

// Runs one case on a resource with the attribute "a", an implicit id and,
// for replacement checks, a computed attribute "c".
struct Outcome {
    PlannedChange plan;
    Type type;
};

// Builds the prior, configuration and proposal that planChange expects from a single attribute's
// values. If planning returns an error, the expectation fails under the case's name and an empty
// plan is returned, because EXPECT does not stop the test.
Outcome run(const Case& c) {
    SchemaMap schema{{"a", c.schema}, {"c", string().computed()}, {"id", string().optional().computed()}};
    Type type = Type::Object({{"a", c.schema.valueType()}, {"c", Type::String()}, {"id", Type::String()}});
    // Both the type and the null state are tested, so only the marker selects a create.
    bool create = c.prior.type() == Type::Dynamic() && c.prior.isNull();
    // A create is expressed as a null object as a whole, not as an object full of null attributes.
    // For an update, "c" and "id" get fixed strings that the table test later looks for.
    Value prior = create ? Value::Null(type)
                         : Value::Object(type, {{"a", c.prior}, {"c", S("server-side")}, {"id", S("the-id")}});
    // "c" and "id" are left out and so read as null, as if the user had not written them.
    Value config = Value::Object(type, {{"a", c.config}});
    // Terraform's proposal: computed attributes left null by the configuration keep the prior value.
    std::map<std::string, Value> proposed{{"a", c.config}};
    // The prior value is copied only for a computed attribute that is null in the configuration
    // and has a prior object to read from. With prior "v" and a null config, a computed "a" is
    // proposed as "v"; with prior "x", a merely optional "a" stays null, which is how removing a
    // value reaches the planner.
    auto keep = [&](const std::string& name, bool computed) {
        const Value* cv = config.attr(name);
        if (computed && cv->isNull() && !create) proposed[name] = *prior.attr(name);
    };
    keep("a", c.schema.computed);
    keep("c", true);
    keep("id", true);
    auto plan = planChange(schema, type, prior, Value::Object(type, proposed), config);
    EXPECT_TRUE(plan.has_value()) << c.name;
    return {plan.value_or(PlannedChange{}), type};
}

TEST(SdkPlan, AttributeFlagsAgainstConfigAndPrior) {
    const Type str = Type::String();
    const Type num = Type::Number();
    const Type boolType = Type::Bool();
    // Rows with noChange set leave the wanted value as {}, since the loop never reads it. In
    // "default differs from prior" the prior is true and the config null, so the default false is
    // planned as a real change; with prior false the same schema gives no change.
    std::vector<Case> cases = {
        {"required set on create", string().required(), kAbsent, S("a"), S("a"), false, false},
        {"optional unset on create stays null", string().optional(), kAbsent, N(str), N(str), false, false},
        {"static default on create", boolean().optional().defaultValue(Value::Bool(false)), kAbsent, N(boolType),
         Value::Bool(false), false, false},
        {"static default equal to prior", boolean().optional().defaultValue(Value::Bool(false)), Value::Bool(false),
         N(boolType), {}, true, false},
        {"default differs from prior", boolean().optional().defaultValue(Value::Bool(false)), Value::Bool(true), N(boolType),
         Value::Bool(false), false, false},
        {"empty prior equals null config", string().optional(), S(""), N(str), {}, true, false},
        {"false prior equals null config", boolean().optional(), Value::Bool(false), N(boolType), {}, true, false},
        {"zero prior equals null config", integer().optional(), Value::Int(0), N(num), {}, true, false},
        {"removed value plans null", string().optional(), S("x"), N(str), N(str), false, false},
        {"changed value", string().optional(), S("x"), S("y"), S("y"), false, false},
        {"computed on create is unknown", string().computed(), kAbsent, N(str), U(str), false, false},
        {"computed keeps prior on update", string().computed(), S("v"), N(str), {}, true, false},
        {"optional+computed unset on create", string().optional().computed(), kAbsent, N(str), U(str), false,
         false},
        {"optional+computed set on create", string().optional().computed(), kAbsent, S("s"), S("s"), false, false},
        {"optional+computed unset keeps prior", string().optional().computed(), S("s"), N(str), {}, true, false},
        {"unknown config stays unknown", string().optional(), S("x"), U(str), U(str), false, false},
        {"force-new change replaces", string().required().forceNew(), S("a"), S("b"), S("b"), false, true},
        {"force-new zero vs null is no change", string().optional().forceNew(), S(""), N(str), {}, true, false},
        {"force-new unknown replaces", string().required().forceNew(), S("a"), U(str), U(str), false, true},
        {"empty list equals null", listOf(string()).optional(), StrList({}), N(Type::List(str)), {}, true, false},
        {"list order matters", listOf(string()).optional(), StrList({"a", "b"}), StrList({"b", "a"}),
         StrList({"b", "a"}), false, false},
        {"set order does not", setOf(string()).optional(), StrList({"a", "b"}, true), StrList({"b", "a"}, true), {},
         true, false},
        {"same number", integer().optional(), Value::Int(1), Value::Int(1), {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c);
        EXPECT_EQ(o.plan.noChange, c.noChange);
        // A no-change answer ends the row here; the planned object and the replacement list are
        // not examined for it.
        if (c.noChange) continue;
        EXPECT_EQ(*o.plan.planned.attr("a"), c.want) << o.plan.planned.attr("a")->debugString();
        // The type alone is enough here because no row uses a Dynamic attribute.
        bool create = c.prior.type() == Type::Dynamic();
        auto& rr = o.plan.requiresReplace;
        bool replacesA = std::find(rr.begin(), rr.end(), "a") != rr.end();
        // On create "a" is not expected in the list, although "id" is. For the change from "a" to
        // "b" under forceNew both names are listed; for "x" to "y" without it, neither is.
        EXPECT_EQ(replacesA, c.replace);
        // id is planned unknown, and listed as replaced, whenever the object is new.
        bool asNew = create || c.replace;
        EXPECT_EQ(std::find(rr.begin(), rr.end(), "id") != rr.end(), asNew);
        EXPECT_EQ(o.plan.planned.attr("id")->isUnknown(), asNew);
        // Computed attributes left to the provider are unknown for a new object
        // and keep their prior value on an in-place update.
        EXPECT_EQ(o.plan.planned.attr("c")->isUnknown(), asNew);
        // Only an in-place update can still show the prior string; for a new object "c" has just
        // been checked to be unknown.
        if (!asNew) {
            EXPECT_EQ(*o.plan.planned.attr("c"), S("server-side"));
        }
    }
}

TEST(SdkPlan, EnvironmentDefaultAppliesOnlyWhenAbsent) {
    ::setenv("GITCAIRN_PLAN_TEST_DEFAULT", "from-env", 1);
    // The schema is built once, while the variable holds "from-env", and reused for all three
    // runs. The last run passes only if the variable is read at planning time and not when the
    // schema is declared.
    Schema s = string().optional().environmentDefault("GITCAIRN_PLAN_TEST_DEFAULT");
    Outcome unset = run({"env default", s, kAbsent, Value::Null(Type::String()), {}, false, false});
    EXPECT_EQ(*unset.plan.planned.attr("a"), S("from-env"));
    Outcome set = run({"configured wins", s, kAbsent, S("mine"), {}, false, false});
    EXPECT_EQ(*set.plan.planned.attr("a"), S("mine"));
    ::setenv("GITCAIRN_PLAN_TEST_DEFAULT", "", 1);
    // The variable is now set but empty, and the plan must stay null instead of becoming an empty
    // string.
    Outcome empty = run({"empty variable is no default", s, kAbsent, Value::Null(Type::String()), {}, false, false});
    EXPECT_TRUE(empty.plan.planned.attr("a")->isNull());
    ::unsetenv("GITCAIRN_PLAN_TEST_DEFAULT");
}

TEST(SdkPlan, SuppressedDiffKeepsThePriorSpelling) {
    // The callback takes the prior value first and the planned one second; returning true means
    // the difference is to be ignored.
    auto sameIgnoringCase = [](const Value& prior, const Value& planned) {
        auto lower = [](std::string s) {
            // The cast to unsigned char matters because std::tolower is undefined for negative
            // values other than EOF, which a plain char can hold.
            for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return s;
        };
        return lower(prior.asString()) == lower(planned.asString());
    };
    Schema s = string().required().forceNew().diffSuppress(sameIgnoringCase);
    // The attribute is also forceNew, so this shows that suppression comes before replacement:
    // "READ" against "read" neither changes nor replaces anything.
    Outcome same = run({"other spelling", s, S("READ"), S("read"), {}, false, false});
    EXPECT_TRUE(same.plan.noChange);
    // "write" differs even when lowercased, so the callback returns false and the usual forceNew
    // handling applies.
    Outcome other = run({"other value", s, S("READ"), S("write"), {}, false, false});
    EXPECT_FALSE(other.plan.noChange);
    EXPECT_EQ(*other.plan.planned.attr("a"), S("write"));
    EXPECT_NE(std::find(other.plan.requiresReplace.begin(), other.plan.requiresReplace.end(), "a"),
              other.plan.requiresReplace.end());
    // On create there is no prior spelling to keep.
    Outcome create = run({"create", s, kAbsent, S("read"), {}, false, false});
    EXPECT_EQ(*create.plan.planned.attr("a"), S("read"));
}

TEST(SdkPlan, ForceNewIfAsksThePriorState) {
    // "a" replaces the resource only while the prior state's "c" holds a value.
    Schema a = integer().optional().forceNewIf([](const Value& prior) {
        // The predicate receives the whole prior object, not just the prior value of "a", so it
        // can look at a sibling attribute.
        const Value* c = prior.attr("c");
        // The order of the tests matters: the pointer is checked before it is used, and the value
        // must be known before its string is read.
        return c && c->isKnown() && !c->asString().empty();
    });
    SchemaMap schema{{"a", a}, {"c", string().computed()}, {"id", string().optional().computed()}};
    Type type = Type::Object({{"a", Type::Number()}, {"c", Type::String()}, {"id", Type::String()}});
    // Arguments run from the prior "c" to the configured "a" and then the prior "a", so (24, 20)
    // means a change from 20 to 24. "c" and "id" are copied into the proposal because a prior
    // object always exists here.
    auto plan = [&](Value c, Value configured, Value before) {
        Value prior = Value::Object(type, {{"a", before}, {"c", c}, {"id", S("the-id")}});
        Value config = Value::Object(type, {{"a", configured}});
        Value proposed = Value::Object(type, {{"a", configured}, {"c", c}, {"id", S("the-id")}});
        auto p = planChange(schema, type, prior, proposed, config);
        EXPECT_TRUE(p.has_value());
        return p.value_or(PlannedChange{});
    };
    auto replaces = [](const PlannedChange& p) {
        return std::find(p.requiresReplace.begin(), p.requiresReplace.end(), "a") != p.requiresReplace.end();
    };

    // With "generated" in the prior state the predicate holds, so 20 to 24 replaces the resource
    // and its id becomes unknown.
    PlannedChange held = plan(S("generated"), Value::Int(24), Value::Int(20));
    EXPECT_TRUE(replaces(held));
    EXPECT_TRUE(held.planned.attr("id")->isUnknown());

    // An empty string and a null must both count as no value. The same change from 20 to 24 is
    // then made in place: "a" is planned as 24 and the id stays "the-id".
    for (Value empty : {S(""), N(Type::String())}) {
        SCOPED_TRACE(empty.debugString());
        PlannedChange update = plan(empty, Value::Int(24), Value::Int(20));
        EXPECT_FALSE(update.noChange);
        EXPECT_FALSE(replaces(update));
        EXPECT_EQ(std::find(update.requiresReplace.begin(), update.requiresReplace.end(), "id"),
                  update.requiresReplace.end());
        EXPECT_EQ(*update.planned.attr("a"), Value::Int(24));
        EXPECT_EQ(*update.planned.attr("id"), S("the-id"));
        // With "a" at 20 on both sides there is nothing to plan, so the in-place result above
        // comes from the changed number alone.
        EXPECT_TRUE(plan(empty, Value::Int(20), Value::Int(20)).noChange);
    }
}

// A null equals the zero value of its type: an empty string, false or an empty list. An unknown
// equals another unknown but not a zero value, since it may still turn out to be something else.
TEST(SdkPlan, LegacyEquality) {
    const Type str = Type::String();
    EXPECT_TRUE(legacyEqual(Value::Null(str), S("")));
    EXPECT_TRUE(legacyEqual(Value::Null(Type::Bool()), Value::Bool(false)));
    EXPECT_TRUE(legacyEqual(Value::Null(Type::List(str)), Value::List(str, {})));
    EXPECT_FALSE(legacyEqual(Value::Unknown(str), S("")));
    EXPECT_TRUE(legacyEqual(Value::Unknown(str), Value::Unknown(str)));
    EXPECT_FALSE(legacyEqual(S("a"), S("b")));
    // "n" is left out on both sides, so only "d" can make two objects differ. The null against ""
    // pair shows that the rule also reaches attributes inside an object.
    auto obj = [&](Value d) { return Value::Object(Type::Object({{"d", str}, {"n", Type::Number()}}), {{"d", d}}); };
    EXPECT_TRUE(legacyEqual(obj(Value::Null(str)), obj(S(""))));
    EXPECT_FALSE(legacyEqual(obj(S("x")), obj(S(""))));
}

}  // namespace sdk_plan_test
