/* grade_stone FILE [MODE]: grades one stone mesh through the facetgrade
 * library and prints what the four functions report, one "name value" pair a
 * line.  Exit status 0 when the stone was graded, 1 when not, 2 for bad
 * arguments. */
#include <facetgrade/facetgrade.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s FILE [MODE]\n", argv[0]);
        return 2;
    }
    const int32_t mode = argc == 3 ? (int32_t)strtol(argv[2], NULL, 10) : 0;

    const bool ok = SetStone_n(argv[1], mode, 0, 0, 0, false);
    /* GetGrade_n clears the error code: read it first. */
    const int32_t errorCode = GetErrorCode();
    const int32_t system = GetGradingSystemCode();
    GradeResult r;
    GetGrade_n(&r);

    printf("return %s\n", ok ? "true" : "false");
    printf("errorCode %d\n", (int)errorCode);
    printf("gradingSystemCode %d\n", (int)system);
    if (!ok) return 1;
    printf("midBandDeduction %.17g\n", r.midBandDeduction);
    printf("dispersionDeduction %.17g\n", r.dispersionDeduction);
    printf("lostRayDeduction %.17g\n", r.lostRayDeduction);
    printf("highBandDeduction %.17g\n", r.highBandDeduction);
    printf("crownAngleFlag %d\n", (int)r.crownAngleFlag);
    printf("pavilionTableGrade %.17g\n", r.pavilionTableGrade);
    printf("weightRatioGrade %.17g\n", r.weightRatioGrade);
    printf("girdleGrade %d\n", (int)r.girdleGrade);
    printf("culetGrade %d\n", (int)r.culetGrade);
    printf("hostGrade2 %d\n", (int)r.hostGrade2);
    printf("hostGrade1 %d\n", (int)r.hostGrade1);
    printf("lightGrade %d\n", (int)r.lightGrade);
    printf("proportionGrade %d\n", (int)r.proportionGrade);
    printf("hostGradeMax %d\n", (int)r.hostGradeMax);
    printf("overallGrade %d\n", (int)r.overallGrade);
    return 0;
}
