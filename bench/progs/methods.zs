# Method calls on blessed hashes: accessors, an override and calls through SUPER::.
use strict;
package Shape;
sub new { my ($class, %a) = @_; return bless {%a}, $class }
sub area { 0 }
sub scale { my ($self, $k) = @_; $self->{k} = $k; return $self }
sub name { return $_[0]{name} }
package Rect;
our @ISA = ('Shape');
sub area { my $self = shift; return $self->{w} * $self->{h} * $self->{k} }
sub scale { my ($self, $k) = @_; $self->SUPER::scale($k + 0); return $self }
package Square;
our @ISA = ('Rect');
sub area { my $self = shift; return $self->SUPER::area() }
package main;
my @shapes = map { $_ % 2 ? Rect->new(w => $_ % 7 + 1, h => $_ % 5 + 1, k => 1, name => "r")
                          : Square->new(w => $_ % 3 + 1, h => $_ % 3 + 1, k => 1, name => "s") } 1 .. 100;
my $total = 0;
for my $round (1 .. 10_000) {
  for my $s (@shapes) {
    $s->scale($round % 3);
    $total += $s->area;
    $total++ if $s->name eq 's';
  }
}
print "$total\n";
