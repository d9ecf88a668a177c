export function noteOfSize(bytes: number): string;
export function noteUpTo(bytes: number): string;
export function codeBlocksNote(count: number): string;
export function keyTimerScript(selector: string): string;
