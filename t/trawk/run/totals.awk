{ sum[$3] += $2; count[$3]++ }
END {
    printf "%s %d %.1f\n", "red", sum["red"], sum["red"] / count["red"]
    printf "%s %d %.1f\n", "blue", sum["blue"], sum["blue"] / count["blue"]
}
