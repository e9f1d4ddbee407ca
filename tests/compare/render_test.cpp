// The output forms on one fixed set of results: exact text for the table,
// the CSV and the JSON; the chart's bars and labels.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "tools/compare/render.h"

namespace {

using namespace compare;

result_row row(const char *name, role r, verdict v, double util, double kops, double index, const char *detail = "") {
    result_row out;
    out.allocator = name;
    out.program = std::string("/bin/") + (r == role::program ? name : "allocrun-example-quiet");
    if (r == role::preloaded) out.preload = std::string("/lib/lib") + name + ".so.2";
    out.role = r;
    out.verdict = v;
    out.util_percent = util;
    out.kops = kops;
    out.index = index;
    out.detail = detail;
    return out;
}

std::vector<set_result> fixed_results() {
    set_result set{"default traces", {}};
    set.rows.push_back(row("allocrun-example-quiet", role::program, verdict::ok, 91, 24000, 95));
    set.rows.back().traces = {{0, true, 89, 5694, 0.0002, 28470}, {1, false, 0, 0, 0, 0}};
    set.rows.push_back(row("allocrun-tree-quiet", role::program, verdict::crashed, NAN, NAN, NAN,
                           "crashed: SIGSEGV (Segmentation fault)"));
    set.rows.push_back(row("allocrun-list-quiet", role::program, verdict::failed, NAN, NAN, NAN,
                           "failed: 1 error, first at [trace 3, line 9]: mm_malloc failed."));
    set.rows.push_back(row("libc malloc", role::libc, verdict::ok, NAN, 16000, NAN));
    set.rows.push_back(row("jemalloc", role::preloaded, verdict::ok, NAN, 20000, NAN));
    set.rows.push_back(row("mimalloc", role::preloaded, verdict::timed_out, NAN, NAN, NAN, "timed out after 300 s"));
    return {set};
}

TEST(Render, Table) {
    EXPECT_EQ(render_table(fixed_results()[0]),
              "Trace set: default traces\n"
              "allocator                       util    Kops/s  index  vs libc  status\n"
              "allocrun-example-quiet           91%     24000     95    1.50x  ok\n"
              "allocrun-tree-quiet                -         -      -        -  crashed: SIGSEGV (Segmentation fault)\n"
              "allocrun-list-quiet                -         -      -        -  failed: 1 error, first at [trace 3, line 9]: "
              "mm_malloc failed.\n"
              "libc malloc (baseline)  not measured     16000      -    1.00x  ok\n"
              "jemalloc (preloaded)    not measured     20000      -    1.25x  ok\n"
              "mimalloc (preloaded)               -         -      -        -  timed out after 300 s\n");
}

TEST(Render, Csv) {
    EXPECT_EQ(render_csv(fixed_results()),
              "trace_set,allocator,role,program,preload,status,detail,util_percent,kops,index,vs_libc\n"
              "default traces,allocrun-example-quiet,program,/bin/allocrun-example-quiet,,ok,,91,24000,95,1.500\n"
              "default traces,allocrun-tree-quiet,program,/bin/allocrun-tree-quiet,,crashed,"
              "crashed: SIGSEGV (Segmentation fault),,,,\n"
              "default traces,allocrun-list-quiet,program,/bin/allocrun-list-quiet,,failed,"
              "\"failed: 1 error, first at [trace 3, line 9]: mm_malloc failed.\",,,,\n"
              "default traces,libc malloc,baseline,/bin/allocrun-example-quiet,,ok,,,16000,,1.000\n"
              "default traces,jemalloc,preloaded,/bin/allocrun-example-quiet,/lib/libjemalloc.so.2,ok,,,20000,,1.250\n"
              "default traces,mimalloc,preloaded,/bin/allocrun-example-quiet,/lib/libmimalloc.so.2,timed out,"
              "timed out after 300 s,,,,\n");
}

TEST(Render, Json) {
    std::vector<set_result> sets = fixed_results();
    sets[0].rows.resize(2);
    sets[0].name = "odd \"name\"\n";
    EXPECT_EQ(render_json(sets),
              "{\n"
              "  \"trace_sets\": [\n"
              "    {\n"
              "      \"name\": \"odd \\\"name\\\"\\n\",\n"
              "      \"results\": [\n"
              "        {\"allocator\": \"allocrun-example-quiet\", \"role\": \"program\", \"program\": "
              "\"/bin/allocrun-example-quiet\", \"preload\": null,\n"
              "         \"status\": \"ok\", \"detail\": \"\", \"util_percent\": 91, \"kops\": 24000, \"index\": 95, "
              "\"vs_libc\": null,\n"
              "         \"traces\": [{\"trace\": 0, \"valid\": true, \"util_percent\": 89, \"ops\": 5694, \"secs\": "
              "0.000200, \"kops\": 28470}, {\"trace\": 1, \"valid\": false}]},\n"
              "        {\"allocator\": \"allocrun-tree-quiet\", \"role\": \"program\", \"program\": "
              "\"/bin/allocrun-tree-quiet\", \"preload\": null,\n"
              "         \"status\": \"crashed\", \"detail\": \"crashed: SIGSEGV (Segmentation fault)\", "
              "\"util_percent\": null, \"kops\": null, \"index\": null, \"vs_libc\": null,\n"
              "         \"traces\": []}\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

TEST(Render, ChartDrawsBarsForMeasuredRunsAndSaysWhyOthersHaveNone) {
    std::vector<set_result> sets = fixed_results();
    sets[0].rows[0].allocator = "a<b&c";
    std::string svg = render_svg(sets);
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find("a&lt;b&amp;c"), std::string::npos);
    EXPECT_EQ(svg.find("a<b"), std::string::npos);
    // The fastest allocator's throughput bar spans the whole width, others scale to it.
    EXPECT_NE(svg.find("width=\"320\" height=\"18\" fill=\"#3b6ea8\""), std::string::npos);
    EXPECT_NE(svg.find("width=\"213\" height=\"18\" fill=\"#8c8c8c\""), std::string::npos);  // libc: 16000 of 24000
    EXPECT_NE(svg.find(">91%</text>"), std::string::npos);
    EXPECT_NE(svg.find("crashed: SIGSEGV (Segmentation fault)"), std::string::npos);
    EXPECT_NE(svg.find(">not measured</text>"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// Whatever numbers reach the output forms, none prints a NaN or an infinity.
TEST(Render, NoFormPrintsANumberThatIsNone) {
    set_result set{"odd numbers", {}};
    set.rows.push_back(row("zeros", role::program, verdict::ok, 0, 0, 0));
    set.rows.push_back(row("endless", role::program, verdict::ok, INFINITY, INFINITY, INFINITY));
    set.rows.push_back(row("unmeasured", role::program, verdict::ok, NAN, -NAN, NAN));
    set.rows.back().traces = {{0, true, NAN, INFINITY, NAN, -INFINITY}};
    set.rows.push_back(row("libc malloc", role::libc, verdict::ok, NAN, 0, NAN));
    set.rows.push_back(row("jemalloc", role::preloaded, verdict::ok, NAN, INFINITY, NAN));
    const std::vector<set_result> sets{set};
    for (const std::string &text : {render_table(set), render_csv(sets), render_json(sets), render_svg(sets)}) {
        std::string lower = text;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find("nan"), std::string::npos) << text;
        EXPECT_EQ(lower.find("inf"), std::string::npos) << text;
    }
}

}  // namespace
