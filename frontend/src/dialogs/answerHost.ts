// One awaitable question at a time, served by a host component that the main
// layout mounts. Without a mounted host every question gets the refusal at
// once; a new question replaces one still shown, and the replaced one, like
// one still shown when the host goes away, gets the refusal too.

import { useCallback, useEffect, useRef, useState } from "react";

export interface Question<Options, Answer> {
  options: Options;
  answer: (value: Answer) => void;
}

export function createAnswerHost<Options, Answer>(refusal: Answer) {
  let show: ((question: Question<Options, Answer>) => void) | null = null;

  function ask(options: Options): Promise<Answer> {
    const current = show;
    if (!current) return Promise.resolve(refusal);
    return new Promise<Answer>((answer) => current({ options, answer }));
  }

  /** The question shown (a new record for every question), and the function that answers it. */
  function useQuestion(): [
    Question<Options, Answer> | null,
    (value: Answer) => void,
  ] {
    const [open, setOpen] = useState<Question<Options, Answer> | null>(null);
    const openRef = useRef<Question<Options, Answer> | null>(null);
    useEffect(() => {
      show = (question) => {
        openRef.current?.answer(refusal);
        openRef.current = question;
        setOpen(question);
      };
      return () => {
        show = null;
        openRef.current?.answer(refusal);
        openRef.current = null;
      };
    }, []);
    const finish = useCallback((value: Answer) => {
      const current = openRef.current;
      openRef.current = null;
      setOpen(null);
      current?.answer(value);
    }, []);
    return [open, finish];
  }

  return { ask, useQuestion };
}
