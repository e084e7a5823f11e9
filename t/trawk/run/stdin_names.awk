# With the main input on standard input, reading from a file named by a
# record "STDIN" or "ARGV" (there is none) leaves the main input alone.
{
    getline line < $1
    print NR ": " $0
}
