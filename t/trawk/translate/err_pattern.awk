{ if ($0 ~ /abc) n++ }
